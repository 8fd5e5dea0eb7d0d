// Connection strings: the ADO form "Name=Value;Name=Value;...", a plain path of an SQLite
// file and a postgresql:// URI; the last two are read into the pairs of the first.

#include <string_view>

#include "db/Database.h"
#include "platform/Ascii.h"

namespace db {

const char* const DesignTimeConnectionString =
    "Provider=Microsoft.Jet.OLEDB.4.0;"
    "Password=\"\";"
    "User ID=Admin;"
    "Data Source=dunvik.mdb;"
    "Mode=Share Deny None;"
    "Extended Properties=\"\";"
    "Jet OLEDB:System database=\"\";"
    "Jet OLEDB:Registry Path=\"\";"
    "Jet OLEDB:Database Password=\"\";"
    "Jet OLEDB:Engine Type=5;"
    "Jet OLEDB:Database Locking Mode=0;"
    "Jet OLEDB:Global Partial Bulk Ops=2;"
    "Jet OLEDB:Global Bulk Transactions=1;"
    "Jet OLEDB:New Database Password=\"\";"
    "Jet OLEDB:Create System Database=False;"
    "Jet OLEDB:Encrypt Database=False;"
    "Jet OLEDB:Don't Copy Locale on Compact=False;"
    "Jet OLEDB:Compact Without Replica Repair=False;"
    "Jet OLEDB:SFP=False";

namespace {

using platform::AsciiUpper;
using platform::IsBlankByte;

std::string TrimBlanks(std::string_view s) { return std::string(platform::TrimView(s)); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         AsciiUpper(std::string(text.substr(0, prefix.size()))) == AsciiUpper(std::string(prefix));
}

// The scheme of a PostgreSQL URI ("postgresql://" or "postgres://"), or 0.
std::size_t UriSchemeLength(std::string_view text) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (StartsWithNoCase(text, scheme)) return scheme.size();
  }
  return 0;
}

// A plain path: no "=" at all, or a "/" before the first one (no pair's name holds a
// "/"). A relative path with "=" in its name is written "./a=b.db".
bool IsPlainPath(std::string_view text) {
  if (platform::TrimView(text).empty()) return false;
  const std::size_t eq = text.find('=');
  return eq == std::string_view::npos || text.substr(0, eq).find('/') != std::string_view::npos;
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A percent-encoded part of the URI. The message names the part, never its text: it may
// be the password.
std::string PercentDecoded(std::string_view text, const char* part) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low < 0) {
      throw EDatabaseError(std::string("Invalid PostgreSQL URI: the ") + part +
                           " has a \"%\" that is not followed by two hexadecimal digits");
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// postgresql://[user[:password]@][host][:port][/database][?name=value&...], as libpq
// reads it: the host may be an IPv6 address in brackets or, percent-encoded, the
// directory of a Unix socket; the parameters host, port, dbname, user, password and
// connect_timeout are understood. Without a password the server's client library looks
// in PGPASSWORD and ~/.pgpass (PGPASSFILE).
ConnectionString ParseUri(const std::string& text, std::size_t schemeLength) {
  ConnectionString result;
  result.values["PROVIDER"] = "PostgreSQL";
  std::string_view rest = std::string_view(text).substr(schemeLength);
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    const std::string database = PercentDecoded(rest.substr(slash + 1), "database name");
    if (!database.empty()) result.values["INITIAL CATALOG"] = database;
  }
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t colon = user.find(':');
    const std::string name = PercentDecoded(user.substr(0, colon), "user name");
    if (!name.empty()) result.values["USER ID"] = name;
    if (colon != std::string_view::npos) {
      result.values["PASSWORD"] = PercentDecoded(user.substr(colon + 1), "password");
    }
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      throw EDatabaseError("Invalid PostgreSQL URI: the IPv6 address has no closing \"]\"");
    }
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      throw EDatabaseError("Invalid PostgreSQL URI: text after the IPv6 address");
    }
    if (!after.empty()) port = after.substr(1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const std::string hostName = PercentDecoded(host, "host");
  if (!hostName.empty()) result.values["HOST"] = hostName;
  if (!port.empty()) result.values["PORT"] = PercentDecoded(port, "port");

  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (param.empty()) continue;
    const std::size_t eq = param.find('=');
    const std::string name = PercentDecoded(param.substr(0, eq), "parameter name");
    if (eq == std::string_view::npos) {
      throw EDatabaseError("Invalid PostgreSQL URI: the parameter \"" + name + "\" has no value");
    }
    static const std::pair<const char*, const char*> known[] = {
        {"host", "HOST"},    {"port", "PORT"},         {"dbname", "INITIAL CATALOG"},
        {"user", "USER ID"}, {"password", "PASSWORD"}, {"connect_timeout", "CONNECT TIMEOUT"},
    };
    const char* key = nullptr;
    for (const auto& [uriName, pairName] : known) {
      if (name == uriName) key = pairName;
    }
    if (key == nullptr) {
      throw EDatabaseError("Invalid PostgreSQL URI: the parameter \"" + name +
                           "\" is not supported (host, port, dbname, user, password, "
                           "connect_timeout are)");
    }
    result.values[key] = PercentDecoded(param.substr(eq + 1), "parameter value");
  }
  return result;
}

}  // namespace

// A value may stand in double or single quotes; inside them the quote character is
// written twice, and ";" loses its meaning. An unquoted value runs to the next ";".
// Messages name the pair by its key only: the value may be a password.
ConnectionString ConnectionString::Parse(const std::string& text) {
  if (const std::size_t scheme = UriSchemeLength(text); scheme != 0) return ParseUri(text, scheme);
  ConnectionString result;
  if (IsPlainPath(text)) {
    result.values["PROVIDER"] = "SQLite";
    result.values["DATA SOURCE"] = text;
    return result;
  }
  std::size_t pos = 0;
  const std::size_t n = text.size();
  int pair = 0;
  while (pos < n) {
    ++pair;
    std::size_t eq = pos;
    while (eq < n && text[eq] != '=' && text[eq] != ';') ++eq;
    std::string key = TrimBlanks(std::string_view(text).substr(pos, eq - pos));
    if (eq >= n || text[eq] == ';') {
      if (!key.empty()) {
        throw EDatabaseError("Invalid connection string: \"" + key +
                             "\" has no value (\"Name=Value\" expected)");
      }
      pos = eq + 1;  // an empty pair, e.g. a trailing ";"
      continue;
    }
    if (key.empty()) {
      throw EDatabaseError("Invalid connection string: pair " + std::to_string(pair) +
                           " has no name");
    }
    std::size_t v = eq + 1;
    while (v < n && text[v] != ';' && IsBlankByte(text[v])) ++v;
    std::string value;
    if (v < n && (text[v] == '"' || text[v] == '\'')) {
      const char quote = text[v];
      std::size_t i = v + 1;
      bool closed = false;
      while (i < n) {
        if (text[i] == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            value += quote;
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        value += text[i++];
      }
      if (!closed) {
        throw EDatabaseError("Invalid connection string: the value of \"" + key +
                             "\" has no closing quote");
      }
      while (i < n && text[i] != ';' && IsBlankByte(text[i])) ++i;
      if (i < n && text[i] != ';') {
        throw EDatabaseError("Invalid connection string: text after the quoted value of \"" + key +
                             "\"");
      }
      pos = i + 1;
    } else {
      std::size_t end = v;
      while (end < n && text[end] != ';') ++end;
      value = TrimBlanks(std::string_view(text).substr(v, end - v));
      pos = end + 1;
    }
    result.values[AsciiUpper(key)] = value;  // a repeated name: the last one holds
  }
  return result;
}

std::string ConnectionString::Get(const std::string& name, const std::string& def) const {
  auto it = values.find(AsciiUpper(name));
  return it == values.end() ? def : it->second;
}

}  // namespace db
