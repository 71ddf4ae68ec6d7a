/*
 * Opens shared libraries through the platform layer and finds functions in them by name.
 * open_module combines the steps: a failed load is tried again with the platform's extension, a
 * failed lookup with a leading underscore, and the library is closed again when neither lookup
 * succeeds.
 */
#include <cstring>

#include "plat_desktop.h"
#include "system/qvx_system.h"

void* load_library(const char* path, ustr* error) {
  void* h = plat_library_open(path);
  // The error text is fetched only after a failed load, so on success *error keeps what it held.
  if (!h && error) {
    std::string text = plat_library_error();
    ustr_assign_strn(error, text.c_str(), text.size());
  }
  return h;
}

void* get_library_func(void* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  return plat_library_symbol(module, symbol);
}

int close_library(void* module) { return plat_library_close(module); }

void* open_module(void** module, const char* name, const char* entry) {
  ustr error = nullptr;
  ustr retry = nullptr;
  void* h = load_library(name, &error);
  if (!h) {
    // the platform's own extension in place of whatever the name carries
    retry = change_file_ext(ustr_from_strn(name, USTR_ZTERM),
                            ustr_from_strn(plat_library_default_ext(), USTR_ZTERM));
    QVX_LOG(' ', "%s is not found, trying default ext, %s", name ? name : "", retry ? retry : "");
    if (retry) h = load_library(retry, &error);
    if (!h) {
      QVX_LOG('X', "Cannot open module %s - %s", name ? name : "", error ? error : "");
      svec_free(&retry);
      svec_free(&error);
      return nullptr;
    }
  }
  // Needed after a successful retry too, when error still holds the text of the first failure.
  svec_free(&retry);
  svec_free(&error);

  void* fn = entry ? get_library_func(h, entry) : nullptr;
  if (!fn) {
    QVX_LOG(' ', "> %s is not found, trying _ functions", entry ? entry : "(null)");
    ustr under = ustr_from_strn("_", 1);
    if (entry) ustr_cat_strn(&under, entry, USTR_ZTERM);
    fn = get_library_func(h, under);
    svec_free(&under);
    if (!fn) {
      QVX_LOG('X', "Cannot find function %s in the %s", entry ? entry : "(null)", name ? name : "");
      // The caller never receives this handle, so it is closed here; *module stays untouched.
      close_library(h);
      return nullptr;
    }
  }
  if (module) *module = h;
  return fn;
}
