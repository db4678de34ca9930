/*
 * Turns the text the credential sources hand over into credential sets: the two profile files line
 * by line, JSON through one shared reader, and alongside them a command line into words and a
 * timestamp into an instant. Everything works on text already in memory and keeps nothing between
 * calls. Bad input raises no exception: the JSON, command and time parsers answer nullopt, while
 * the profile file parsers skip a line they cannot use.
 */
#include "s3/credentials/parsing.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace bucketcull::s3 {
namespace {

using nlohmann::json;

std::string_view TrimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view TrimWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// Calls `line` for each line; a line ends with a line feed, or a carriage
// return and a line feed, or the end of the text.
template <typename F>
void ForEachLine(std::string_view text, F line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (end != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
    line(current);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// "[profile build]" and "[build]" both name the profile "build".
std::string_view SectionName(std::string_view header) {
  // Only for a line that IsSectionHeader accepts: with fewer than two characters the length would
  // wrap around. "[profile]" has no space after the word, so it names the profile "profile".
  std::string_view name = header.substr(1, header.size() - 2);
  if (name.starts_with("profile ")) name.remove_prefix(8);
  return name;
}

bool IsSectionHeader(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Reads `count` decimal digits at `pos` into `value`.
bool Digits(std::string_view text, size_t& pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Expect(std::string_view text, size_t& pos, std::string_view one_of) {
  if (pos >= text.size() || one_of.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// A member that may be absent or null; nullopt inside when it is, and an
// error (outer nullopt) when it holds anything but text.
std::optional<std::optional<std::string>> OptionalText(const json& object, const char* name) {
  const auto it = object.find(name);
  // Spelled out because a plain nullopt would empty the outer optional, which means an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

// The members the container service, the instance metadata service and a
// credential process share. `token_alias` also accepts "Token".
std::optional<CredentialSet> CredentialsFromJson(const json& document, bool token_alias) {
  if (!document.is_object()) return std::nullopt;
  const auto key = document.find("AccessKeyId");
  const auto secret = document.find("SecretAccessKey");
  if (key == document.end() || !key->is_string()) return std::nullopt;
  if (secret == document.end() || !secret->is_string()) return std::nullopt;

  CredentialSet credentials;
  credentials.access_key_id = key->get<std::string>();
  credentials.secret_access_key = secret->get<std::string>();

  auto token = OptionalText(document, "SessionToken");
  if (!token) return std::nullopt;
  // SessionToken wins; Token is looked at only when SessionToken is absent or null. A SessionToken
  // of another type has already failed the document.
  if (!*token && token_alias) {
    token = OptionalText(document, "Token");
    if (!token) return std::nullopt;
  }
  credentials.session_token = std::move(*token);

  const auto expiration = OptionalText(document, "Expiration");
  if (!expiration) return std::nullopt;
  // A missing expiry makes the cache keep the credentials for good, so one that is there but
  // cannot be read fails the document instead of passing for missing.
  if (*expiration) {
    credentials.expiry = ParseRfc3339(**expiration);
    if (!credentials.expiry) return std::nullopt;
  }
  return credentials;
}

}  // namespace

// Reads the date and time at fixed widths, then an optional fraction, then a zone, which is
// required, and gives the instant in UTC. `pos` moves on with each piece that fits, and the first
// that does not ends the parse with nullopt.
std::optional<SystemTime> ParseRfc3339(std::string_view text) {
  using namespace std::chrono;
  size_t pos = 0;
  int year_value, month_value, day_value, hour, minute, second;
  if (!Digits(text, pos, 4, year_value) || !Expect(text, pos, "-") ||
      !Digits(text, pos, 2, month_value) || !Expect(text, pos, "-") ||
      !Digits(text, pos, 2, day_value) || !Expect(text, pos, "Tt ") ||
      !Digits(text, pos, 2, hour) || !Expect(text, pos, ":") || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ":") || !Digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  const year_month_day date{year(year_value), month(static_cast<unsigned>(month_value)),
                            day(static_cast<unsigned>(day_value))};
  // 60 is a leap second, which the instant after it stands for.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  system_clock::duration fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    long long nanos = 0;
    // The first digit counts 100,000,000 nanoseconds and each later one a tenth of the one before:
    // ".25" gives 200,000,000 + 50,000,000. After nine digits `scale` is 0, so further digits add
    // nothing and cannot overflow.
    int scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    fraction = duration_cast<system_clock::duration>(nanoseconds(nanos));
  }

  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool east = text[pos] == '+';
    ++pos;
    int offset_hours, offset_minutes;
    if (!Digits(text, pos, 2, offset_hours) || !Expect(text, pos, ":") ||
        !Digits(text, pos, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    // The offset says how far local time is ahead of UTC and is subtracted below: 12:00:00+02:00
    // becomes 10:00:00 UTC, and 12:00:00-05:00 becomes 17:00:00.
    offset = hours(offset_hours) + minutes(offset_minutes);
    if (!east) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Counted in seconds first: the clock's nanosecond ticks end in 2262, and a
  // later expiry (some tokens say 2999) must not wrap around into the past.
  const sys_seconds instant =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
  // The second held back leaves room for the fraction, which is added last and is less than a
  // second. An expiry beyond the limit becomes the latest instant the clock can hold.
  const sys_seconds last = floor<seconds>(SystemTime::max()) - seconds(1);
  if (instant >= last) return SystemTime::max();
  const sys_seconds first = ceil<seconds>(SystemTime::min()) + seconds(1);
  if (instant <= first) return SystemTime::min();
  return SystemTime(instant) + fraction;
}

// Splits a command line by a shell's quoting rules without expanding anything, so $HOME stays as
// written. Neighbouring pieces join into one word: --name='a b'"c" becomes --name=a bc. Nullopt
// means a quote left open or a backslash with nothing after it; blanks or comments alone give an
// empty list.
std::optional<std::vector<std::string>> SplitShellWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: '' gives an argument with no characters, while
  // a run of blanks gives none.
  bool in_word = false;
  size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (i < command.size()) {
    const char c = command[i];
    if (!in_word) {
      if (blank(c)) {
        ++i;
        continue;
      }
      // A # starts a comment only where a word could start; in a#b it is an ordinary character.
      if (c == '#') {
        const auto end = command.find('\n', i);
        if (end == std::string_view::npos) break;
        i = end;
        continue;
      }
      in_word = true;
    }
    if (blank(c)) {
      words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= command.size()) return std::nullopt;
      // A backslash and a line feed join two lines.
      if (command[i + 1] != '\n') word.push_back(command[i + 1]);
      i += 2;
    } else if (c == '\'') {
      const auto end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= command.size()) return std::nullopt;
        const char q = command[i];
        if (q == '"') {
          ++i;
          break;
        }
        // Between double quotes a backslash escapes only these four characters and a line feed;
        // before any other it stays, so "C:\dir" keeps its backslash.
        if (q == '\\' && i + 1 < command.size()) {
          const char next = command[i + 1];
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word.push_back(next);
            i += 2;
            continue;
          }
          if (next == '\n') {
            i += 2;
            continue;
          }
        }
        word.push_back(q);
        ++i;
      }
    } else {
      word.push_back(c);
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

ConfigSections ParseConfigFile(std::string_view text) {
  ConfigSections sections;
  std::map<std::string, std::string>* section = nullptr;
  ForEachLine(text, [&](std::string_view raw) {
    const std::string_view line = TrimSpaces(raw);
    if (line.empty() || line.front() == '#') return;
    if (IsSectionHeader(line)) {
      const std::string_view name = SectionName(line);
      // A repeated header goes on filling the same section, and a later value for a key replaces
      // the earlier.
      auto it = sections.find(name);
      if (it == sections.end())
        it = sections.emplace(std::string(name), ConfigSections::mapped_type()).first;
      section = &it->second;
      return;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || section == nullptr) return;
    const std::string_view key = TrimSpaces(line.substr(0, eq));
    const std::string_view value = TrimSpaces(line.substr(eq + 1));
    // A setting with no value is left out, so an empty credential_process looks to the chain like
    // none.
    if (!key.empty() && !value.empty()) (*section)[std::string(key)] = std::string(value);
  });
  return sections;
}

std::map<std::string, CredentialSet, std::less<>> ParseCredentialsFile(std::string_view text) {
  std::map<std::string, CredentialSet, std::less<>> profiles;
  // Values before the first header belong to no profile and are dropped.
  std::optional<std::string> name;
  std::optional<std::string> key;
  std::optional<std::string> secret;
  std::optional<std::string> token;
  // Run at each header and at the end of the text, as a profile is complete only once the next
  // begins. Without both key and secret nothing is stored. A later complete section of the same
  // name replaces the whole earlier entry, token included, where ParseConfigFile would merge the
  // two.
  const auto close_profile = [&] {
    if (name && key && secret) {
      profiles.insert_or_assign(*name, CredentialSet{*key, *secret, token, std::nullopt});
    }
    // Otherwise a profile with no token would take over the previous one's.
    key.reset();
    secret.reset();
    token.reset();
  };

  ForEachLine(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (const std::string_view trimmed = TrimWhiteSpace(line); IsSectionHeader(trimmed)) {
      close_profile();
      name = std::string(SectionName(trimmed));
      return;
    }
    // The lower-case copy serves only to find the key's name; the value is cut from `line`, as
    // secrets are case-sensitive. Within a profile the first value for a field wins, and both
    // token names fill one field, so whichever comes first counts.
    const std::string lower = ToAsciiLower(line);
    std::optional<std::string>* field = nullptr;
    if (lower.find("aws_access_key_id") != std::string::npos && !key) {
      field = &key;
    } else if (lower.find("aws_secret_access_key") != std::string::npos && !secret) {
      field = &secret;
    } else if (lower.find("aws_session_token") != std::string::npos && !token) {
      field = &token;
    } else if (lower.find("aws_security_token") != std::string::npos && !token) {
      field = &token;
    }
    // A key name on a line without "=" sets nothing.
    const auto first = line.find('=');
    if (field == nullptr || first == std::string_view::npos) return;
    // Everything after the first "=" is the value: session tokens are Base64
    // and may hold "=" themselves, so cutting at a second "=" would corrupt them.
    *field = std::string(TrimSpaces(line.substr(first + 1)));
  });
  close_profile();
  return profiles;
}

std::optional<CredentialSet> ParseCredentialsDocument(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return CredentialsFromJson(document, /*token_alias=*/true);
}

std::optional<CredentialSet> ParseProcessOutput(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto version = document.find("Version");
  // The version must be the JSON integer 1; "1" as text is refused.
  if (version == document.end() || !version->is_number_integer() ||
      version->get<long long>() != 1) {
    return std::nullopt;
  }
  // A process must name its token SessionToken; a Token member is ignored.
  return CredentialsFromJson(document, /*token_alias=*/false);
}

}  // namespace bucketcull::s3
