// Table-driven reading of records from var_t trees.
#include "typeinfo.h"

#include <cstring>

namespace {

// Bytes var_to writes for a target tag.
uint32_t tag_width(uint32_t tag) {
  switch (tag) {
    case VAR_TAG_BOOL:
    case VAR_TAG_U8:
    case VAR_TAG_I8:
      return 1;
    case VAR_TAG_U16:
    case VAR_TAG_I16:
      return 2;
    case VAR_TAG_F32:
    case VAR_TAG_U32:
    case VAR_TAG_I32:
      return 4;
    case VAR_TAG_F64:
    case VAR_TAG_U64:
    case VAR_TAG_I64:
    case VAR_TAG_ARR:
      return 8;
    default:
      return 0;
  }
}

// The value of the first object member whose key equals the text.
const var_t* first_member(const var_t* obj, const char* key) {
  if (!key) return nullptr;
  const var_member* m = static_cast<const var_member*>(var_ptr(*obj));
  if (!m) return nullptr;
  size_t len = std::strlen(key);
  uint64_t n = svec_length(m);
  for (uint64_t i = 0; i < n; ++i) {
    ustr k = m[i].key;
    uint64_t kl = k ? svec_length(k) : 0;
    if (kl == len && (len == 0 || std::memcmp(k, key, len) == 0)) return &m[i].value;
  }
  return nullptr;
}

uint64_t read_record(uint8_t* record, const var_t* value, const typeinfo_t* type);

// One element of a member: nested records recursively (not counted), scalars through var_to
// with the member's converter. The conversion runs on a copy of the target's bytes and only
// the member's own width is written back, so a descriptor whose tag is wider than its element
// can never write past the member.
uint64_t read_element(uint8_t* target, const var_t* v, const typeinfo_member_t& m) {
  if (m.tag == VAR_TAG_OBJ) {
    if (m.nested) read_record(target, v, m.nested);
    return 0;
  }
  uint32_t width = tag_width(m.tag);
  if (!width) return 0;
  uint32_t n = m.elem_size && m.elem_size < width ? m.elem_size : width;
  alignas(8) uint8_t tmp[8] = {};
  std::memcpy(tmp, target, n);
  bool ok = var_to(v, tmp, m.tag, m.conv);
  std::memcpy(target, tmp, n);
  return ok ? 1 : 0;
}

uint64_t read_member(uint8_t* record, const var_t* v, const typeinfo_member_t& m) {
  uint8_t* target = record + m.offset;
  bool is_array = var_tag_of(*v) == VAR_TAG_ARR;
  uint64_t stride = m.elem_size;
  if (is_array && (m.count_accessor || m.count) && stride) {
    int64_t len = var_get_count(v);
    uint64_t n = len > 0 ? uint64_t(len) : 0;
    if (m.count_accessor) n = m.count_accessor(record, n);
    if (m.count && n > m.count) n = m.count;  // never past the fixed array
    uint64_t done = 0;
    const var_t* elems = static_cast<const var_t*>(var_ptr(*v));
    for (uint64_t j = 0; j < n && j < uint64_t(len > 0 ? len : 0); ++j)
      done += read_element(target + j * stride, &elems[j], m);
    return done;
  }
  return read_element(target, v, m);
}

uint64_t read_by_key(uint8_t* record, const var_t* obj, const typeinfo_t* type) {
  uint64_t done = 0;
  // The base part first, and its own base before it.
  if (type->base && type->base_accessor) {
    void* base = type->base_accessor(record);
    if (base) done += read_by_key(static_cast<uint8_t*>(base), obj, type->base);
  }
  for (uint32_t i = 0; i < type->member_count; ++i) {
    const typeinfo_member_t& m = type->members[i];
    const var_t* v = first_member(obj, m.json_key);
    if (!v) v = first_member(obj, m.name);
    if (v) done += read_member(record, v, m);
  }
  return done;
}

uint64_t read_record(uint8_t* record, const var_t* value, const typeinfo_t* type) {
  if (!record || !value || !type) return 0;
  uint32_t tag = var_tag_of(*value);
  if (tag == VAR_TAG_OBJ) return read_by_key(record, value, type);
  if (tag != VAR_TAG_ARR) return 0;
  int64_t len = var_get_count(value);
  const var_t* elems = static_cast<const var_t*>(var_ptr(*value));
  uint64_t done = 0;
  for (int64_t i = 0; i < len && uint64_t(i) < type->member_count; ++i)
    done += read_member(record, &elems[i], type->members[i]);
  return done;
}

}  // namespace

uint64_t var_obj_read(void* record, const var_t* value, const typeinfo_t* type) {
  return read_record(static_cast<uint8_t*>(record), value, type);
}

uint64_t var_to_struct(const var_t* v, void* out, const rtti_t* type) {
  if (!v || !out || !type || type->tag == VAR_TAG_OBJ) return 0;
  return var_to(v, out, type->tag, type->conv) ? 1 : 0;
}

typeinfo_iterator_t* refl_get_member_iterator(typeinfo_iterator_t* it, const typeinfo_t* type) {
  if (!it) return it;
  it->type = type;
  it->index = 0;
  return it;
}

const typeinfo_member_t* refl_next_member(typeinfo_iterator_t* it) {
  if (!it) return nullptr;
  while (it->type) {
    if (it->index < it->type->member_count) return &it->type->members[it->index++];
    it->type = it->type->base;
    it->index = 0;
  }
  return nullptr;
}

void* default_copy_elem_func(void* dst, const void* src, uint64_t count, uint64_t size) {
  if (count && size) std::memcpy(dst, src, count * size);
  return dst;
}

void* default_move_elem_func(void* dst, const void* src, uint64_t count, uint64_t size) {
  if (count && size) std::memmove(dst, src, count * size);
  return dst;
}
