// Fragment program of "phong": the vertex (or constant) colour lit by the distant light with
// a Blinn-Phong highlight toward the eye, times the colour multiplier uCC.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform QVP vec3 uLightColor;
uniform QVP vec3 uLightDir;
uniform QVP vec4 uCC;
varying QVP vec4 vColor;
varying QVP vec3 vNormal;
varying QVP vec3 vView;

void main() {
  QVP vec3 n = normalize(vNormal);
  QVP vec3 v = normalize(vView);
  QVP float diffuse = max(dot(n, uLightDir), 0.0);
  QVP float highlight = pow(max(dot(n, normalize(uLightDir + v)), 0.0), 32.0);
  QVP vec3 lit = vColor.rgb * (0.3 + 0.7 * diffuse) + vec3(0.45 * highlight);
  gl_FragColor = vec4(lit * uLightColor, vColor.a) * uCC;
}
