/*
 * Parses a broker URL into scheme, credentials, host, port and topic prefix, and masks the
 * password in text that is shown. Parse takes the pieces in a fixed order: the scheme, then the
 * prefix after the first '/', then credentials before the authority's last '@', then the host
 * (bracketed for an IPv6 literal) and the port. A prefix is judged by building the longest topic
 * the program publishes under it and walking that topic code point by code point through
 * NextCodePoint.
 */
#include "events/MqttUrl.h"

#include <cstdint>

namespace events {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters: in "ab%4" the '%' is at 2 and 2 + 2 reaches the size 4, so
    // the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%40" gives 4 * 16 + 0 = 64, an '@', which may then stand in a user or password without
    // ending the credentials.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The longest event name the program has ("spool_dropped"), with room to spare.
constexpr size_t kLongestEventName = 32;

// The code point of the UTF-8 sequence at text[i], advancing i past it; -1 for a sequence
// MQTT refuses: malformed, overlong, a surrogate, beyond U+10FFFF.
long NextCodePoint(const std::string& text, size_t& i) {
  // A lead of 0xC0 or 0xC1 could only start an overlong two-byte form, so it falls to the last
  // branch, with stray continuation bytes and leads from 0xF5 up.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  size_t more = 0;
  long cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
  } else {
    return -1;
  }
  for (; more > 0; --more) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  // The length the code point needs, against the length its lead byte used: E0 80 80 decodes to 0,
  // which needs one byte, so it is refused as overlong.
  const size_t length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  const auto lengthUsed = static_cast<size_t>(lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2);
  if (length != lengthUsed || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  return cp;
}

// A topic name as a broker takes one to publish to: UTF-8 without control characters and
// non-characters, no wildcard, at most 65,535 bytes.
bool IsPublishTopic(const std::string& topic) {
  if (topic.size() > UINT16_MAX) return false;
  for (size_t i = 0; i < topic.size();) {
    const long cp = NextCodePoint(topic, i);
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    // (cp & 0xFFFE) == 0xFFFE catches the last two code points of every plane, U+FFFE and U+FFFF
    // as well as U+1FFFE.
    const bool nonCharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    if (cp < 0 || control || nonCharacter || cp == '+' || cp == '#') return false;
  }
  return true;
}

}  // namespace

std::string MqttUrl::Masked(const std::string& text) {
  const size_t scheme = text.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  // The last '@' of all: a password may hold '@' or '/' unescaped; a prefix with an '@'
  // masks more than it must, never less.
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at < from) return text;
  const size_t colon = text.find(':', from);
  // A colon after the '@' belongs to the host's port: a user without a password leaves the text as
  // it is.
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "***" + text.substr(at);
}

std::optional<MqttUrl> MqttUrl::Parse(const std::string& text, std::string& error) {
  MqttUrl url;
  std::string rest;
  // rfind from position 0 is a starts-with test.
  if (text.rfind("mqtt://", 0) == 0) {
    rest = text.substr(7);
  } else if (text.rfind("mqtts://", 0) == 0) {
    url.tls = true;
    rest = text.substr(8);
  } else {
    const size_t colon = text.find("://");
    error = colon == std::string::npos ? "not a URL: give mqtt://host/prefix"
                                       : "unknown scheme '" + text.substr(0, colon) + "': mqtt:// or mqtts://";
    return std::nullopt;
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash + 1 == rest.size()) {
    error = "no topic prefix: give mqtt://host/prefix";
    return std::nullopt;
  }
  url.prefix = rest.substr(slash + 1);
  std::string authority = rest.substr(0, slash);
  while (!url.prefix.empty() && url.prefix.back() == '/') url.prefix.pop_back();
  if (!IsTopicPrefix(url.prefix)) {
    error = "the topic prefix must be a topic without + or #, in UTF-8, shorter than 65,500 bytes";
    return std::nullopt;
  }
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t colon = credentials.find(':');
    const auto user = Unescape(credentials.substr(0, colon));
    // A user without a colon has an empty password; an empty user is refused.
    const auto password =
        colon == std::string::npos ? std::optional<std::string>("") : Unescape(credentials.substr(colon + 1));
    if (!user || !password || user->empty()) {
      error = "bad user or password";
      return std::nullopt;
    }
    url.user = *user;
    url.password = *password;
  }
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      error = "bad host";
      return std::nullopt;
    }
    url.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      error = "bad host";
      return std::nullopt;
    }
    if (!after.empty()) portText = after.substr(1);
    // "[::1]:" leaves portText empty, so ":" is put there to be refused as a bad port rather than
    // take the default.
    if (after == ":") portText = ":";
  } else {
    const size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
    if (colon != std::string::npos && portText.empty()) portText = ":";
  }
  if (url.host.empty()) {
    error = "no host";
    return std::nullopt;
  }
  url.port = url.tls ? 8883 : 1883;
  if (!portText.empty()) {
    int port = 0;
    for (char c : portText) {
      // Stopping once port passes 65535 keeps the next digit from overflowing: "700000" reaches
      // 70000 at its fifth digit and is refused at its sixth.
      if (c < '0' || c > '9' || port > 65535) {
        port = -1;
        break;
      }
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
      error = "bad port '" + portText + "'";
      return std::nullopt;
    }
    url.port = port;
  }
  return url;
}

bool MqttUrl::IsTopicPrefix(const std::string& prefix) {
  // The prefix, a '/' and 32 'x' must fit in 65,535 bytes, so a prefix of 65,503 bytes makes
  // 65,536 and is refused.
  return !prefix.empty() && prefix.back() != '/' && IsPublishTopic(prefix + "/" + std::string(kLongestEventName, 'x'));
}

}  // namespace events
