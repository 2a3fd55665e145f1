// What the key property targets share: a fuzz input read as a stream of
// choices, the terminal reports and key encodings built from those choices,
// and a decoder fed the way the POSIX console feeds it, with reads that end
// and quiet that lets the grace pass where the input says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "fuzz_text.h"

// The input as choices; once it is used up every choice is 0.
struct Choices {
  const uint8_t* data;
  size_t size;
  size_t at;
};

inline Choices choices_of(const uint8_t* data, size_t size) {
  return {data, size, 0};
}

inline bool choices_left(const Choices* choices) {
  return choices->at < choices->size;
}

inline unsigned char choose_byte(Choices* choices) {
  return choices_left(choices) ? choices->data[choices->at++] : 0;
}

// A number from 0 to limit - 1.
inline unsigned choose(Choices* choices, unsigned limit) {
  const unsigned high = choose_byte(choices);
  const unsigned low = choose_byte(choices);
  return limit == 0 ? 0 : (high << 8 | low) % limit;
}

// A decoder fed byte by byte, with every code it gives kept in order.
struct FedDecoder {
  KeyDecoder decoder;
  std::vector<int> codes;
};

inline void fed_decoder_reset(FedDecoder* fed) {
  key_decoder_reset(&fed->decoder);
  fed->codes.clear();
}

inline void keep_codes(FedDecoder* fed, const int* codes, int count) {
  FUZZ_CHECK(count >= 0 && count <= kMaxCodesPerByte);
  fed->codes.insert(fed->codes.end(), codes, codes + count);
}

inline void feed_byte(FedDecoder* fed, unsigned char byte) {
  int codes[kMaxCodesPerByte];
  keep_codes(fed, codes, key_decoder_feed(&fed->decoder, byte, codes).count);
}

inline void feed_all(FedDecoder* fed, const std::string& bytes) {
  for (char byte : bytes) feed_byte(fed, static_cast<unsigned char>(byte));
}

// The input stays quiet for longer than any grace.
inline void go_quiet(FedDecoder* fed) {
  int codes[kMaxCodesPerByte];
  keep_codes(fed, codes, key_decoder_idle(&fed->decoder, codes));
  FUZZ_CHECK(!key_decoder_pending(&fed->decoder));
}

// Feeds arbitrary bytes; after each one the choices say whether the read
// ends there and whether the input then goes quiet.
inline void feed_with_breaks(FedDecoder* fed, Choices* choices, const std::string& bytes) {
  for (char byte : bytes) {
    feed_byte(fed, static_cast<unsigned char>(byte));
    const unsigned char breaks = choose_byte(choices);
    if (breaks & 1) key_decoder_read_ended(&fed->decoder);
    if (breaks & 2) go_quiet(fed);
  }
}

// The first codes of the keys in codes (a 0 and its second code are one
// key); checks that every 0 has its second code.
inline std::vector<int> key_codes(const std::vector<int>& codes) {
  std::vector<int> keys;
  for (size_t i = 0; i < codes.size(); ++i) {
    keys.push_back(codes[i]);
    if (codes[i] == kTwoCodeKey) {
      FUZZ_CHECK(i + 1 < codes.size());
      ++i;
    }
  }
  return keys;
}

inline bool answers_question(int code) {
  return code == 'y' || code == 'Y' || code == 'n' || code == 'N';
}

// Up to length bytes of the input, as they are.
inline std::string choose_bytes(Choices* choices, size_t length) {
  std::string bytes;
  while (bytes.size() < length && choices_left(choices)) {
    bytes.push_back(static_cast<char>(choose_byte(choices)));
  }
  return bytes;
}

inline std::string decimal(unsigned value) {
  return std::to_string(value);
}

// The parameters of a reply: up to four numbers, separated by ';'.
inline std::string choose_parameters(Choices* choices) {
  std::string parameters;
  const unsigned count = choose(choices, 5);
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) parameters += ';';
    parameters += decimal(choose(choices, 3000));
  }
  return parameters;
}

// The text of a string: printable ASCII (y and n among it), characters
// beyond ASCII, and format effectors after the first byte.
inline std::string choose_string_text(Choices* choices) {
  std::string text;
  const unsigned length = choose(choices, 40);
  for (unsigned i = 0; i < length; ++i) {
    const unsigned kind = choose(choices, 8);
    if (kind == 0 && i > 0) {
      text.push_back(static_cast<char>(0x08 + choose(choices, 6)));
    } else if (kind == 1) {
      text += "\xc3\xa9";
    } else if (kind == 2) {
      text += "\xe2\x82\xac";
    } else {
      text.push_back(static_cast<char>(' ' + choose(choices, 95)));
    }
  }
  return text;
}

// A mouse field of value (32 plus a button or a 1-based position) in the
// X10 form, a raw byte, or in the extended form, UTF-8.
inline std::string mouse_field(unsigned value, bool extended) {
  if (!extended || value < 0x80) return std::string(1, static_cast<char>(value));
  return {static_cast<char>(0xc0 | (value >> 6)), static_cast<char>(0x80 | (value & 0x3f))};
}

// A whole mouse report in one of its four forms, anywhere on a screen of
// up to 2015 columns and rows.
inline std::string choose_mouse_report(Choices* choices) {
  const unsigned button = choose(choices, 256);
  const unsigned column = 1 + choose(choices, 2015);
  const unsigned row = 1 + choose(choices, 2015);
  switch (choose(choices, 4)) {
    case 0: {
      // X10: a raw byte each, 0 beyond 223 as xterm sends it.
      auto raw = [](unsigned value) {
        return std::string(1, static_cast<char>(value + 32 > 255 ? 0 : value + 32));
      };
      return "\x1b[M" + raw(button % 224) + raw(column) + raw(row);
    }
    case 1:
      return "\x1b[M" + mouse_field(32 + button % 224, true) + mouse_field(32 + column, true) +
             mouse_field(32 + row, true);
    case 2:
      return "\x1b[<" + decimal(button) + ";" + decimal(column) + ";" + decimal(row) +
             (choose(choices, 2) ? "M" : "m");
    default:
      return "\x1b[" + decimal(32 + button) + ";" + decimal(column) + ";" + decimal(row) + "M";
  }
}

// The reports the issue was filed for, as they were seen.
inline const std::vector<std::string>& seen_reports() {
  static const std::vector<std::string> reports = {
      "\x1b[4;1$y",                      // DECRPM
      "\x1b[?2004;2$y",                  // DECRPM of a private mode
      "\x1b[M \xc5\xa0",                 // X10 mouse at column 165
      "\x1b[M\xc2\xc3\xa0",              // X10 mouse at column and row 162 on
      "\x1b[?62;22c",                    // DA
      "\x1b[>1;10;0c",                   // secondary DA
      "\x1b[12;40R",                     // CPR
      "\x1b]11;rgb:0000/0000/0000\x07",  // OSC, BEL
      "\x1b]lyes\x1b\\",                 // OSC, ST
      "\x1bP>|kitty(0.26.5)\x1b\\",      // XTVERSION
      "\x1bP1$r0;1m\x1b\\",              // DECRQSS
      "\x1b_Gi=1;OK\x1b\\",              // APC
  };
  return reports;
}

// A whole terminal report or reply to another program's query.
inline std::string choose_report(Choices* choices) {
  static const char* const kMarkers[] = {"", "?", ">", "<", "="};
  switch (choose(choices, 9)) {
    case 0:
      return seen_reports()[choose(choices, static_cast<unsigned>(seen_reports().size()))];
    case 1:
      return choose_mouse_report(choices);
    case 2:
      // DECRPM, ANSI or private: a mode and its state, then $ y.
      return std::string("\x1b[") + (choose(choices, 2) ? "?" : "") +
             decimal(choose(choices, 10000)) + ";" + decimal(choose(choices, 5)) + "$y";
    case 3:
      // DA, DA2, DA3, kitty's flags, and the like: a marker, numbers, a final.
      return std::string("\x1b[") + kMarkers[1 + choose(choices, 4)] + choose_parameters(choices) +
             static_cast<char>(0x40 + choose(choices, 63));
    case 4:
      // CPR, DECXCPR.
      return std::string("\x1b[") + (choose(choices, 2) ? "?" : "") +
             decimal(1 + choose(choices, 2000)) + ";" + decimal(1 + choose(choices, 2000)) + "R";
    case 5: {
      // A control function with intermediate bytes. $ after one number
      // alone is rxvt's key, which no reply is.
      std::string parameters = choose_parameters(choices);
      const char intermediate = static_cast<char>(0x20 + choose(choices, 16));
      if (intermediate == '$' && parameters.find(';') == std::string::npos) parameters += ";1";
      return "\x1b[" + parameters + std::string(1 + choose(choices, 2), intermediate) +
             static_cast<char>(0x40 + choose(choices, 63));
    }
    case 6:
      return "\x1b]" + choose_string_text(choices) + (choose(choices, 2) ? "\x07" : "\x1b\\");
    case 7:
      return "\x1bP" + choose_string_text(choices) + (choose(choices, 2) ? "\x07" : "\x1b\\");
    default:
      return choose(choices, 3) ? "\x1b_" + choose_string_text(choices) + "\x1b\\"
                                : std::string(choose(choices, 2) ? "\x1b[I" : "\x1b[O");
  }
}
