// The Windows command line as UTF-16, split into UTF-8 arguments in fixed
// storage of any size. The first input byte chooses the storage size and
// the number of argument entries; the rest are UTF-16 units, low byte first.
//
// Checked: nothing is written beyond the storage or the entries (both are
// heap blocks of exactly their size, so AddressSanitizer catches a write
// past them); the count stays within the entries and is followed by a null
// pointer; every argument lies within the storage and is whole, well-formed
// UTF-8; with room enough, the split is the byte split of the line's UTF-8
// form; and that UTF-8 form reads back through the UTF-8 decoder as the
// same characters.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_text.h"
#include "text/utf.h"

namespace {

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF, no
// sequence cut off.
bool well_formed_utf8(const unsigned char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = text[i];
    size_t extra = 0;
    unsigned char lowest = 0x80;
    unsigned char highest = 0xbf;
    if (lead < 0x80) {
      extra = 0;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      extra = 2;
      if (lead == 0xe0) lowest = 0xa0;
      if (lead == 0xed) highest = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      extra = 3;
      if (lead == 0xf0) lowest = 0x90;
      if (lead == 0xf4) highest = 0x8f;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= length) return false;
      const unsigned char next = text[i + k];
      const unsigned char low = k == 1 ? lowest : 0x80;
      const unsigned char high = k == 1 ? highest : 0xbf;
      if (next < low || next > high) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string utf8_form(const char16_t* line) {
  std::string out;
  for (;;) {
    const char32_t character = utf16_next(&line);
    if (character == 0) return out;
    char bytes[kMaxUtf8Length];
    out.append(bytes, utf8_encode(character, bytes));
  }
}

std::vector<std::string> arguments(const char* const* argv, int count) {
  return std::vector<std::string>(argv, argv + count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  // Small sizes reach every cut; 0xff gives room for the whole line.
  const size_t units = (size - 1) / 2;
  const size_t storage_size = choice == 0xff ? 3 * units + 1 : choice % 48;
  const int argv_size = static_cast<int>((choice >> 4) % 6);

  std::unique_ptr<char16_t[]> line(new char16_t[units + 1]);
  for (size_t i = 0; i < units; ++i) {
    line[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  }
  line[units] = 0;

  std::unique_ptr<char[]> storage(new char[storage_size > 0 ? storage_size : 1]);
  std::unique_ptr<const char*[]> argv(new const char*[argv_size > 0 ? argv_size : 1]);
  const int count =
      split_wide_command_line(line.get(), storage.get(), storage_size, argv.get(), argv_size);
  FUZZ_CHECK(count >= 0);
  if (argv_size < 1) {
    FUZZ_CHECK(count == 0);
    return 0;
  }
  FUZZ_CHECK(count <= argv_size - 1);
  FUZZ_CHECK(argv[count] == nullptr);
  const char* const end = storage.get() + storage_size;
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(argv[i] >= storage.get() && argv[i] < end);
    const void* terminator = memchr(argv[i], '\0', static_cast<size_t>(end - argv[i]));
    FUZZ_CHECK(terminator != nullptr);
    FUZZ_CHECK(well_formed_utf8(reinterpret_cast<const unsigned char*>(argv[i]), strlen(argv[i])));
  }

  const std::string utf8 = utf8_form(line.get());
  FUZZ_CHECK(well_formed_utf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()));
  if (choice == 0xff) {
    // The same rules on bytes: blanks, tabs, quotes and backslashes are the
    // same bytes in UTF-8, and no other character holds one of them.
    std::unique_ptr<char[]> byte_storage(new char[storage_size]);
    std::unique_ptr<const char*[]> byte_argv(new const char*[argv_size]);
    const int byte_count = split_command_line(utf8.c_str(), byte_storage.get(), storage_size,
                                              byte_argv.get(), argv_size);
    FUZZ_CHECK(arguments(argv.get(), count) == arguments(byte_argv.get(), byte_count));
  }

  // The UTF-8 form reads back as the characters it was made of.
  const char16_t* reread = line.get();
  Utf8Decoder decoder;
  utf8_decoder_reset(&decoder);
  for (const char byte : utf8) {
    char32_t characters[2];
    const int got = utf8_decoder_feed(&decoder, static_cast<unsigned char>(byte), characters);
    for (int k = 0; k < got; ++k) FUZZ_CHECK(characters[k] == utf16_next(&reread));
  }
  char32_t leftover;
  FUZZ_CHECK(utf8_decoder_finish(&decoder, &leftover) == 0);
  FUZZ_CHECK(utf16_next(&reread) == 0);
  return 0;
}
