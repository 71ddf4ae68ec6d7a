// Vertex program of the vehicle materials "phong", "matte", "reflect" and "chrome": a model
// vertex placed by uModel (the wheels' placement; the identity while the model matrix is
// folded into uProjection) with its normal and the direction to the eye for the lighting.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec3 aPosition;
attribute QVP vec3 aNormal;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
uniform QVP mat4 uModel;
uniform QVP vec3 uViewPos;
varying QVP vec4 vColor;
varying QVP vec3 vNormal;
varying QVP vec3 vView;

void main() {
  QVP vec4 world = uModel * vec4(aPosition, 1.0);
  vColor = aColor;
  vNormal = (uModel * vec4(aNormal, 0.0)).xyz;
  vView = uViewPos - world.xyz;
  gl_Position = uProjection * world;
}
