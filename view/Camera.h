// The orbit camera: it circles a look-at point, steered by mouse drags, and applies the viewing transform.
#ifndef VIEW_CAMERA_H
#define VIEW_CAMERA_H

enum DragKind : int { DragNone = 0, DragPan = 1, DragOrbit = 2, DragDolly = 3 };

// Angles in radians, distances in world units, mouse positions in window pixels.
// The fields are single precision; the look-at transform is computed in double.
class Camera {
public:
    Camera();

    void beginDrag(DragKind kind, int x, int y);
    void continueDrag(int x, int y);
    void endDrag(int x, int y);

    void updateEye();
    // Multiplies the current OpenGL matrix by the viewing transform; writes the
    // camera block when a scene file is open.
    void applyView();
    static void multLookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY, double centerZ,
                           double upX, double upY, double upZ);

    // Each setter marks the eye stale. setElevation adds 2 pi once to a value from
    // -2 pi up to 0, and brings one below -2 pi into [0, 2 pi); the orbit drag too.
    void setElevation(float value);
    void setAzimuth(float value);
    void setDolly(float value);
    void setTwist(float value);
    void setLookAt(float x, float y, float z);

    // Read them freely; change them only through the setters and drags, which keep `dirty` right.
    float elevation;
    float azimuth;
    float dolly;
    float twist;
    float lookAt[3];
    float eye[3];
    float up[3];
    bool dirty;
    float lastX;
    float lastY;
    DragKind dragKind;
};

#endif
