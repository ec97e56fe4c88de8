/*
 * Recognises e-mail texts and fills the email record. ParseEmail splits off the scheme and hands
 * the rest to the MAILTO, MATMSG or SMTP reader; if there is no such scheme or its reader finds no
 * address, the whole text is tested as a plain address. Claim is the one place that writes to the
 * result, so a refusal leaves it unchanged.
 */
#include "barcode/content/email_parser.h"

#include <map>
#include <string>
#include <vector>

#include "barcode/field_list.h"
#include "barcode/text_util.h"

namespace barcode {

namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One pass in two states: up to the first @ the local-part characters are allowed, after it the
// domain ones. An @ at index 0 or a second @ fails the character test.
bool IsPlainAddress(const std::string& text) {
  size_t at = std::string::npos;
  size_t last_dot = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (at == std::string::npos) {
      if (c == '@' && i > 0) {
        at = i;
      } else if (!IsAlnum(c) && c != '%' && c != '+' && c != '-' && c != '.' && c != '_') {
        return false;
      }
    } else if (c == '.') {
      last_dot = i;
    } else if (!IsAlnum(c) && c != '-') {
      return false;
    }
  }
  if (at == std::string::npos || last_dot == std::string::npos) return false;
  // Length of the last label: 2 for mail.example.de, accepted; 6 for host.museum, refused.
  const size_t top_level = text.size() - last_dot - 1;
  return top_level >= 2 && top_level <= 4;
}

void Claim(const std::string& address, const std::string& subject, const std::string& body,
           BarcodeResult* result) {
  result->valueFormat = kValueEmail;
  result->displayValue = address;
  result->email.address = address;
  if (!subject.empty()) result->email.subject = subject;
  if (!body.empty()) result->email.body = body;
}

// The "mailto:" form; false when the text goes on to the plain test.
bool ParseMailto(const std::string& rest, BarcodeResult* result) {
  const size_t q = rest.find('?');
  if (q == 0) return false;
  std::map<std::string, std::string> query;
  if (q != std::string::npos) {
    for (const std::string& piece : SplitString(rest.substr(q + 1), '&')) {
      const size_t eq = piece.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string key = piece.substr(0, eq);
      // Keys are folded to one case, so SUBJECT=1&subject=2 fills one entry and the later 2 wins.
      AsciiToUpper(&key);
      query[key] = UrlDecode(piece.substr(eq + 1));
    }
  }
  // Without a query, q is npos and the whole rest is the address. A missing key reads as an empty
  // string, which Claim skips.
  Claim(rest.substr(0, q), query["SUBJECT"], query["BODY"], result);
  return true;
}

bool ParseMatmsg(const std::string& rest, BarcodeResult* result) {
  const std::string to = GetFieldValue(rest, "TO");
  if (to.empty()) return false;
  Claim(to, GetFieldValue(rest, "SUB"), GetFieldValue(rest, "BODY"), result);
  return true;
}

bool ParseSmtp(const std::string& rest, BarcodeResult* result) {
  std::vector<std::string> parts = SplitString(rest, ':');
  if (parts.empty() || parts[0].empty()) return false;
  // Padding to three pieces lets subject and body be read when absent; pieces after the third are
  // dropped.
  parts.resize(parts.size() < 3 ? 3 : parts.size());
  Claim(parts[0], parts[1], parts[2], result);
  return true;
}

}  // namespace

bool ParseEmail(BarcodeResult* result) {
  const std::string& raw = result->rawValue;
  std::string scheme, rest;
  SplitScheme(raw, &scheme, &rest);
  if (!scheme.empty() && !rest.empty()) {
    if (scheme == "MAILTO" && ParseMailto(rest, result)) return true;
    if (scheme == "MATMSG" && ParseMatmsg(rest, result)) return true;
    if (scheme == "SMTP" && ParseSmtp(rest, result)) return true;
  }
  if (!IsPlainAddress(raw)) return false;
  Claim(raw, std::string(), std::string(), result);
  return true;
}

}  // namespace barcode
