// Just enough JSON for what the page's dialog hands its script: strings
// escaped, objects and arrays put together from parts already written.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace brenlow::web::json {

// `text` as a JSON string. The model's texts are UTF-8; a byte that is not
// (a file name shown escaped is already ASCII) goes through as it is, and
// control characters are escaped.
inline std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

inline std::string Bool(bool b) { return b ? "true" : "false"; }

inline std::string Number(double d) {
  if (!std::isfinite(d)) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", d);
  return text;
}

class Object {
 public:
  // `value` is JSON already.
  Object& Set(const std::string& key, const std::string& value) {
    m_text += (m_text.empty() ? "" : ",") + Quote(key) + ":" + value;
    return *this;
  }
  std::string Text() const { return "{" + m_text + "}"; }

 private:
  std::string m_text;
};

class Array {
 public:
  Array& Add(const std::string& value) {
    m_text += (m_text.empty() ? "" : ",") + value;
    return *this;
  }
  std::string Text() const { return "[" + m_text + "]"; }

 private:
  std::string m_text;
};

}  // namespace brenlow::web::json
