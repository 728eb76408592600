// glTF 2.0 of a captured draw pass: binary (.glb) or JSON with its buffer embedded (.gltf).
#ifndef RENDER_GLTFWRITER_H
#define RENDER_GLTFWRITER_H

#include "render/mesh/MeshCapture.h"

#include <string>
#include <vector>

// A node per part in the model's tree, with its transform relative to its parent
// as translation, rotation and scale; a mesh per part that draws anything, each
// distinct corner once, with 16-bit indices where they suffice, and written once
// for all the parts that draw the same bytes; a material per distinct OpenGL
// material, doubleSided for the surfaces seen from both sides (with a copy where a
// closed part uses the same one); the view's camera and its lights
// (KHR_lights_punctual); the pose's position-file text in the scene's extras and
// the top part's under kGltfPoseKey (files/GltfPose.h), which both programs read back.
//
// Materials: the base colour is the diffuse colour; GL_SPECULAR's colour is
// KHR_materials_specular's specularColorFactor (black: no highlights); the
// shininess n becomes the roughness (2 / (n + 2)) ^ (1/4), the usual match of a
// Blinn-Phong exponent to a microfacet roughness (100 gives 0.37, 0 gives 1);
// metallic is 0. The exact OpenGL values are kept in the material's extras.
//
// With an animation (render/mesh/MeshAnimation.h), the model is its first frame
// and the file plays every frame, one key a frame, the first at time 0: each
// node's translation, rotation and scale that changes, the morph targets'
// weights, and the nodes of a part's vertex layouts switched on and off by a
// STEP scale between 0 and 1. Every key pose's text is in the scene's extras
// under kGltfKeyPosesKey.
struct MeshAnimation;
inline constexpr const char* kGltfKeyPosesKey = "Tarvel key poses";
std::vector<unsigned char> glbBytes(const MeshModel& model, const MeshAnimation* animation = nullptr);
std::string gltfText(const MeshModel& model, const MeshAnimation* animation = nullptr);

// "white glossy", "grey 25% matte": from the diffuse colour and whether the material has highlights.
std::string materialName(const MeshModel& model, int material);

#endif
