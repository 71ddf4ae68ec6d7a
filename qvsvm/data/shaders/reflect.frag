// Fragment program of "reflect": painted and lit like "phong", with a quarter of the
// environment cube map (uTexture0) mirrored about the normal laid over the paint.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform samplerCube uTexture0;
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
  QVP float highlight = pow(max(dot(n, normalize(uLightDir + v)), 0.0), 48.0);
  QVP vec3 paint = vColor.rgb * (0.3 + 0.7 * diffuse);
  QVP vec3 mirrored = textureCube(uTexture0, reflect(-v, n)).rgb;
  QVP vec3 lit = mix(paint, mirrored, 0.25) + vec3(0.5 * highlight);
  gl_FragColor = vec4(lit * uLightColor, vColor.a) * uCC;
}
