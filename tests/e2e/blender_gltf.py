"""Run inside Blender (blender -b --python blender_gltf.py -- ACTION ...): imports a glTF with the importer's
default settings, then renders it through the file's camera with Eevee, or exports it again as glTF with the
custom properties included.

    render MODEL.glb PICTURE.png WIDTH HEIGHT
    export MODEL.glb AGAIN.glb
"""
import sys

import numpy

# Blender 3.4's glTF importer asks numpy for numpy.bool, an alias of bool that numpy 1.24 (Debian 12's) no
# longer has; it is the same type.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

import bpy  # noqa: E402  (Blender's own module, after the shim)


def main(action, model, *rest):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.gltf(filepath=model)
    scene = bpy.context.scene
    if action == "export":
        bpy.ops.export_scene.gltf(filepath=rest[0], export_format="GLB", export_extras=True)
        return
    picture, width, height = rest[0], int(rest[1]), int(rest[2])
    scene.camera = next(o for o in scene.objects if o.type == "CAMERA")
    scene.render.engine = "BLENDER_EEVEE"
    scene.render.resolution_x, scene.render.resolution_y = width, height
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = True
    # Plain sRGB, as a picture on the screen, not Filmic's compressed highlights.
    scene.view_settings.view_transform = "Standard"
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGBA"
    scene.render.filepath = picture
    bpy.ops.render.render(write_still=True)


main(*sys.argv[sys.argv.index("--") + 1:])
