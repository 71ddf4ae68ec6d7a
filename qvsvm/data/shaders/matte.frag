// Fragment program of "matte": the vertex (or constant) colour lit by the distant light,
// diffuse only, times the colour multiplier uCC.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform QVP vec3 uLightColor;
uniform QVP vec3 uLightDir;
uniform QVP vec4 uCC;
varying QVP vec4 vColor;
varying QVP vec3 vNormal;

void main() {
  QVP vec3 n = normalize(vNormal);
  QVP float diffuse = max(dot(n, uLightDir), 0.0);
  gl_FragColor = vec4(vColor.rgb * uLightColor * (0.35 + 0.65 * diffuse), vColor.a) * uCC;
}
