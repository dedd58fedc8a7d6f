// module_error and its values: deep-copied texts, the 16-value limit and the one-line rendering.
#include "shared/error/module_error.h"

#include <cwchar>
#include <new>

namespace smart {
namespace {

// A value whose text copy could not be allocated keeps its type with no text; it renders as nothing.
template <typename Text, typename Source>
Text* copy_text(const Source& source) noexcept {
  // An allocation failure becomes nullptr instead of an exception, which lets every caller stay
  // noexcept.
  try {
    return new Text(source);
  } catch (...) {
    return nullptr;
  }
}

template <typename Text>
bool same_text(const Text* left, const Text* right) noexcept {
  // Two missing texts count as equal; a missing text never equals a present one.
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

const error_value& none_value() noexcept {
  // Shared read-only value_none that item() hands out for an index past the end.
  static const error_value none;
  return none;
}

}  // namespace

error_value::error_value(const char* source) noexcept : kind(value_string) {
  // A null pointer is stored as an empty text, so it renders as nothing but still takes its place
  // between spaces.
  value.text = copy_text<std::string>(source ? source : "");
}

error_value::error_value(const wchar_t* source) noexcept : kind(value_wstring) {
  value.wide_text = copy_text<std::wstring>(source ? source : L"");
}

// Starts from value_none with zeroed bits, so copy_from writes onto a known state.
error_value::error_value(const error_value& other) noexcept : kind(value_none) {
  value.u64 = 0;
  copy_from(other);
}

error_value& error_value::operator=(const error_value& other) noexcept {
  if (this != &other) {
    // Frees the old owned text before copy_from overwrites the pointer; the self-check above keeps
    // a self-assignment from deleting the text it is about to copy.
    clear();
    copy_from(other);
  }
  return *this;
}

void error_value::copy_from(const error_value& other) noexcept {
  kind = other.kind;
  switch (other.kind) {
    case value_string:
      // A fresh heap copy, so the two values never share a string; a missing source text stays
      // missing.
      value.text = other.value.text ? copy_text<std::string>(*other.value.text) : nullptr;
      break;
    case value_wstring:
      value.wide_text = other.value.wide_text ? copy_text<std::wstring>(*other.value.wide_text) : nullptr;
      break;
    default:
      // All 8 bytes are copied, which covers the 32-bit members because their constructors zero
      // the upper bytes first.
      value.u64 = other.value.u64;
      break;
  }
}

void error_value::clear() noexcept {
  if (kind == value_string) delete value.text;
  if (kind == value_wstring) delete value.wide_text;
  kind = value_none;
  value.u64 = 0;
}

bool error_value::render(std::string& out) const noexcept {
  try {
    switch (kind) {
      case value_int:
        // std::to_string and += can throw bad_alloc; the catch below turns that into a false
        // return.
        out += std::to_string(value.i32);
        break;
      case value_unsigned:
        out += std::to_string(value.u32);
        break;
      case value_int64:
        out += std::to_string(value.i64);
        break;
      case value_uint64:
        out += std::to_string(value.u64);
        break;
      case value_string:
        if (value.text) out += *value.text;
        break;
      case value_wstring:
        // Wide texts are not converted; every one prints as this fixed marker.
        out += "[WString]";
        break;
      default:
        break;  // value_none and unknown types print nothing
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool error_value::operator==(const error_value& other) const noexcept {
  if (kind != other.kind) return false;
  switch (kind) {
    case value_none:
      return true;
    case value_int:
    case value_unsigned:
      // Kinds are already known to match, so int 1 and unsigned 1u stay unequal even though their
      // 32 bits are the same.
      return value.u32 == other.value.u32;
    case value_int64:
    case value_uint64:
      return value.u64 == other.value.u64;
    case value_string:
      return same_text(value.text, other.value.text);
    case value_wstring:
      return same_text(value.wide_text, other.value.wide_text);
    default:
      return false;
  }
}

// item_count must be zero before append, which reads it to pick the slot.
module_error::module_error(const char* tag) noexcept : item_count(0) { append(tag); }

module_error::module_error(const char* tag, int number) noexcept : item_count(0) {
  append(tag);
  append(number);
}

module_error::module_error(const char* tag, const char* text) noexcept : item_count(0) {
  append(tag);
  append(text);
}

// item_count is zeroed and the items default-constructed before operator= fills them from the
// other.
module_error::module_error(const module_error& other) noexcept : std::exception(other), item_count(0) { *this = other; }

module_error& module_error::operator=(const module_error& other) noexcept {
  if (this == &other) return *this;
  for (std::uint32_t i = 0; i < max_items; ++i) items[i] = other.items[i];
  item_count = other.item_count;
  try {
    // Copying the frozen text can fail; clearing it makes what() render again from the copied
    // values.
    text = other.text;
  } catch (...) {
    text.clear();  // rendered again from the values on the next what()
  }
  return *this;
}

void module_error::append(const error_value& value) noexcept {
  // Values beyond 16 are dropped, so item_count never exceeds max_items.
  if (item_count >= max_items) return;
  items[item_count++] = value;
}

bool module_error::starts_with(const module_error& other) const noexcept {
  if (other.item_count > item_count) return false;
  for (std::uint32_t i = 0; i < other.item_count; ++i) {
    if (items[i] != other.items[i]) return false;
  }
  return true;
}

bool module_error::ends_with(const module_error& other) const noexcept {
  if (other.item_count > item_count) return false;
  // With 4 values here and 2 in other, offset is 2 and items[2], items[3] are compared with
  // other's items[0], items[1].
  const std::uint32_t offset = item_count - other.item_count;
  for (std::uint32_t i = 0; i < other.item_count; ++i) {
    if (items[offset + i] != other.items[i]) return false;
  }
  return true;
}

const error_value& module_error::item(std::uint32_t index) const noexcept {
  return index < item_count ? items[index] : none_value();
}

const char* module_error::what() const noexcept {
  // Once frozen, later appends no longer change the text: "tag 1" stays after append(2).
  if (!text.empty()) return text.c_str();
  // Rendered into a local first so that running out of memory half-way never leaves a partial frozen text.
  std::string rendered;
  for (std::uint32_t i = 0; i < item_count; ++i) {
    try {
      if (i > 0) rendered += ' ';
    } catch (...) {
      return "";
    }
    // On a failed render nothing is frozen and an empty text is returned, so the next call tries
    // again.
    if (!items[i].render(rendered)) return "";
  }
  try {
    text = std::move(rendered);
  } catch (...) {
    return "";
  }
  return text.c_str();
}

module_error operator<<(const module_error& error, const error_value& value) noexcept {
  // The copy carries any frozen text, so its what() keeps the old rendering even though it holds
  // one more value.
  module_error result(error);
  result.append(value);
  return result;
}

void throw_module_error(unsigned code, const char* text) {
  // throw_module_error(7, "cannot open") renders as "100 0 cannot open 7", with the code appended
  // as unsigned.
  if (text == nullptr) throw module_error("100", 2);
  throw module_error("100", 0) << text << code;
}

// Both arguments are discarded; callers get no effect beyond the call itself.
void assert_hook(int line, const char* tag) noexcept {
  (void)line;
  (void)tag;
}

}  // namespace smart
