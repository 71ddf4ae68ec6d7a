// Fragment program of "chrome": the environment cube map (uTexture0) mirrored about the
// normal, faintly tinted by the vertex colour, with a sharp highlight; times uCC.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform samplerCube uTexture0;
uniform QVP vec3 uLightDir;
uniform QVP vec4 uCC;
varying QVP vec4 vColor;
varying QVP vec3 vNormal;
varying QVP vec3 vView;

void main() {
  QVP vec3 n = normalize(vNormal);
  QVP vec3 v = normalize(vView);
  QVP vec3 mirrored = textureCube(uTexture0, reflect(-v, n)).rgb;
  QVP float highlight = pow(max(dot(n, normalize(uLightDir + v)), 0.0), 96.0);
  QVP vec3 metal = mirrored * mix(vec3(1.0), vColor.rgb, 0.2) + vec3(0.6 * highlight);
  gl_FragColor = vec4(metal, vColor.a) * uCC;
}
