// The exception type of the library and the engine: a short list of typed values rendered as one line on demand.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace smart {

// Which member of error_value::value is valid.
enum error_value_type : std::uint32_t {
  value_none = 0,
  value_int = 1,       // signed 32-bit
  value_unsigned = 2,  // unsigned 32-bit
  value_int64 = 3,
  value_uint64 = 4,
  value_string = 5,   // owned std::string* (may be null when its copy could not be allocated)
  value_wstring = 6,  // owned std::wstring* (may be null likewise)
};

// One typed value of a module_error. Texts are owned copies on the heap; copies are deep.
class error_value {
 public:
  error_value() noexcept : kind(value_none) { value.u64 = 0; }
  // Implicit on purpose, so that `error << "text" << 5` reads naturally.
  error_value(const char* text) noexcept;
  error_value(const wchar_t* text) noexcept;
  error_value(int number) noexcept : kind(value_int) {
    value.u64 = 0;
    value.i32 = number;
  }
  error_value(unsigned number) noexcept : kind(value_unsigned) {
    value.u64 = 0;
    value.u32 = number;
  }
  error_value(std::int64_t number) noexcept : kind(value_int64) { value.i64 = number; }
  error_value(std::uint64_t number) noexcept : kind(value_uint64) { value.u64 = number; }
  error_value(const error_value& other) noexcept;
  error_value& operator=(const error_value& other) noexcept;
  ~error_value() { clear(); }

  // Deletes an owned text and leaves value_none.
  void clear() noexcept;

  error_value_type type() const noexcept { return static_cast<error_value_type>(kind); }

  // Appends the printed form of the value to `out` (nothing for value_none, a missing text or an unknown type).
  // Returns false only when `out` could not grow.
  bool render(std::string& out) const noexcept;

  // Same type and same content (texts by their characters). Unknown types are never equal.
  bool operator==(const error_value& other) const noexcept;
  bool operator!=(const error_value& other) const noexcept { return !(*this == other); }

 private:
  void copy_from(const error_value& other) noexcept;

  std::uint32_t kind;
  union {
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    std::uint64_t u64;
    std::string* text;
    std::wstring* wide_text;
  } value;
};
static_assert(sizeof(error_value) == 16, "error_value is a type word and an 8-byte value");

// The one exception type thrown by the library and the engine. At most 16 values; more are silently dropped.
class module_error : public std::exception {
 public:
  static constexpr std::uint32_t max_items = 16;

  module_error() noexcept : item_count(0) {}
  explicit module_error(const char* tag) noexcept;
  module_error(const char* tag, int number) noexcept;
  module_error(const char* tag, const char* text) noexcept;
  // Copies the values and the rendered text; a text that cannot be copied is left to be rendered again.
  module_error(const module_error& other) noexcept;
  module_error& operator=(const module_error& other) noexcept;
  ~module_error() override = default;

  // Appends in place; ignored when 16 values are already held.
  void append(const error_value& value) noexcept;

  // True when this list has at least the other's values and its first (last) values equal them one by one;
  // true for an empty other.
  bool starts_with(const module_error& other) const noexcept;
  bool ends_with(const module_error& other) const noexcept;

  std::uint32_t size() const noexcept { return item_count; }
  // The value at `index`; a value_none for an index past the end.
  const error_value& item(std::uint32_t index) const noexcept;

  // The values joined by single spaces. Built on the first call that gives a non-empty text and frozen from then
  // on; an error that renders empty is rendered again on every call. Never throws: when memory runs out the
  // result is an empty text. The pointer stays valid while this error lives and is not modified.
  const char* what() const noexcept override;

 private:
  std::uint32_t item_count;
  error_value items[max_items];
  mutable std::string text;
};

// A copy of `error` with `value` appended (dropped when the copy already holds 16 values).
module_error operator<<(const module_error& error, const error_value& value) noexcept;

// Throws the error "100" 0 <text> <code> when text is not null, otherwise "100" 2.
[[noreturn]] void throw_module_error(unsigned code, const char* text);

// Marks a point that cannot be reached in correct operation. Deliberately does nothing: it neither throws nor logs.
void assert_hook(int line, const char* tag) noexcept;

}  // namespace smart
