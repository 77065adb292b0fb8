#include "series/shard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "density/rescale.h"
#include "image/geometry.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

// A count as the program prints it: digits without a sign or a leading
// zero, within lowest..highest.
bool read_count(const std::string& text, long long lowest, long long highest, long long& value) {
  if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= lowest && value <= highest;
}

// An exact decimal as decimal_text() writes it: an optional "-", digits,
// and optionally a point and one to nine digits.
std::optional<Nanos> read_density(const std::string& text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  const std::size_t digits = at;
  Nanos whole = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (at - digits >= 24) return std::nullopt;
    whole = whole * 10 + (text[at] - '0');
  }
  if (at == digits) return std::nullopt;
  Nanos fraction = 0;
  int places = 0;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++places)
      if (places < 9) fraction = fraction * 10 + (text[at] - '0');
    if (places == 0 || places > 9) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  for (int p = places; p < 9; ++p) fraction *= 10;
  const Nanos magnitude = whole * kNanosPerUnit + fraction;
  return negative ? -magnitude : magnitude;
}

// A -s line split at its tabs: a name, two densities, and a pair of grey
// levels for each window reported.
struct StatsLine {
  std::string text;  // with its line break
  std::vector<std::string> fields;
};

bool well_formed(const StatsLine& line) {
  const auto& fields = line.fields;
  if (fields.size() < 3 || fields.size() % 2 == 0) return false;
  // A name is printed quoted where it holds a control byte.
  for (const char c : fields[0])
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // Both densities, or "-" for both where none is known (a data set's
  // frame that is all padding).
  // Each as the program prints it (no "-0", "007" or "2.50"), the lower
  // first.
  const bool unknown = fields[1] == "-" && fields[2] == "-";
  if (!unknown) {
    const auto low = read_density(fields[1]);
    const auto high = read_density(fields[2]);
    if (!low || !high || decimal_text(*low) != fields[1] || decimal_text(*high) != fields[2] ||
        *low > *high)
      return false;
  }
  long long level = 0;
  for (std::size_t i = 3; i < fields.size(); ++i)
    if (!read_count(fields[i], 0, 255, level)) return false;
  return true;
}

// One shard's lines: those of its files, and its series line if any.
// A file's lines are one, or NAME#1 to NAME#K for a data set of K frames.
struct ShardLines {
  std::vector<std::string> files;  // each file's lines, with their breaks
  std::optional<StatsLine> series;
};

// NAME#N: NAME and N; nothing for a name of another form.
std::optional<std::pair<std::string, long long>> frame_of(const std::string& name) {
  const std::size_t hash = name.rfind('#');
  if (hash == std::string::npos || hash == 0 || hash + 1 == name.size()) return std::nullopt;
  long long number = 0;
  if (!read_count(name.substr(hash + 1), 1, kMostShards, number)) return std::nullopt;
  return std::make_pair(name.substr(0, hash), number);
}

// Whether `line` is the frame after the one of `previous`: NAME#N+1 after
// NAME#N.
bool next_frame(const StatsLine& previous, const StatsLine& line) {
  const auto before = frame_of(previous.fields[0]);
  const auto now = frame_of(line.fields[0]);
  return before && now && before->first == now->first && now->second == before->second + 1;
}

// The lines of each file: a data set's frames, NAME#1, NAME#2 ..., are one
// file's.
std::vector<std::string> group_by_file(const std::vector<StatsLine>& lines) {
  std::vector<std::string> files;
  bool in_frames = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (in_frames && next_frame(lines[i - 1], lines[i])) {
      files.back() += lines[i].text;
      continue;
    }
    const auto frame = frame_of(lines[i].fields[0]);
    in_frames = frame && frame->second == 1 && i + 1 < lines.size() &&
                next_frame(lines[i], lines[i + 1]);
    files.push_back(lines[i].text);
  }
  return files;
}

std::optional<std::string> split(const ShardStats& shard, std::size_t& columns, ShardLines& lines) {
  const std::string shown = shown_name(shard.name);
  const std::string& text = shard.text;
  std::vector<StatsLine> file_lines;
  long long number = 0;
  for (std::size_t at = 0; at < text.size();) {
    ++number;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return format_text(kStatsUnended, shown.c_str(), number);
    StatsLine line{text.substr(at, end + 1 - at), {}};
    for (std::size_t from = at;;) {
      const std::size_t tab = text.find('\t', from);
      if (tab == std::string::npos || tab > end) {
        line.fields.push_back(text.substr(from, end - from));
        break;
      }
      line.fields.push_back(text.substr(from, tab - from));
      from = tab + 1;
    }
    at = end + 1;
    if (!well_formed(line)) return format_text(kNotAStatsLine, shown.c_str(), number);
    if (columns == 0) columns = line.fields.size();
    if (line.fields.size() != columns)
      return format_text(kStatsOtherWindows, shown.c_str(), number);
    if (lines.series) return format_text(kStatsAfterSeries, shown.c_str(), number);
    if (line.fields[0].empty())
      lines.series = std::move(line);
    else
      file_lines.push_back(std::move(line));
  }
  if (file_lines.empty() != !lines.series) return format_text(kStatsNoSeries, shown.c_str());
  lines.files = group_by_file(file_lines);
  return std::nullopt;
}


}  // namespace

void keep_share(Plan& plan, long long shard, long long shards) {
  std::size_t kept = 0;
  for (std::size_t position = 0; position < plan.jobs.size(); ++position)
    if (in_share(position, shard, shards)) {
      if (kept != position) plan.jobs[kept] = std::move(plan.jobs[position]);
      ++kept;
    }
  plan.jobs.erase(plan.jobs.begin() + static_cast<std::ptrdiff_t>(kept), plan.jobs.end());
}

namespace {

// The series line: the lowest and highest density, and each window's
// lowest and highest grey level, across the shards; "-" where no shard
// knew its densities.
std::string series_line(const std::vector<ShardLines>& lines) {
  std::optional<std::pair<Nanos, Nanos>> densities;
  std::vector<long long> levels;
  bool first = true;
  for (const ShardLines& shard : lines) {
    if (!shard.series) continue;
    const auto& fields = shard.series->fields;
    if (fields[1] != "-") {
      const Nanos low = *read_density(fields[1]);
      const Nanos high = *read_density(fields[2]);
      if (densities)
        densities = std::make_pair(std::min(densities->first, low), std::max(densities->second, high));
      else
        densities = std::make_pair(low, high);
    }
    if (first) {
      for (std::size_t i = 3; i < fields.size(); ++i) levels.push_back(std::stoll(fields[i]));
      first = false;
      continue;
    }
    for (std::size_t i = 3; i < fields.size(); ++i) {
      const long long level = std::stoll(fields[i]);
      long long& kept = levels[i - 3];
      kept = i % 2 == 1 ? std::min(kept, level) : std::max(kept, level);
    }
  }
  std::string line = densities ? "\t" + decimal_text(densities->first) + "\t" +
                                    decimal_text(densities->second)
                              : std::string("\t-\t-");
  for (const long long level : levels) line += "\t" + std::to_string(level);
  return line + "\n";
}

}  // namespace

std::optional<std::string> merge_stats(const std::vector<ShardStats>& shards,
                                       std::string& refusal) {
  std::size_t columns = 0;
  std::vector<ShardLines> lines(shards.size());
  std::size_t total = 0;
  for (std::size_t k = 0; k < shards.size(); ++k) {
    if (auto why = split(shards[k], columns, lines[k])) {
      refusal = std::move(*why);
      return std::nullopt;
    }
    total += lines[k].files.size();
  }
  // Of a list of `total` names, share K/N holds total / N names, and one
  // more for the first total mod N shares.
  const std::size_t n = shards.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t share = total / n + (k < total % n ? 1 : 0);
    if (lines[k].files.size() == share) continue;
    refusal = format_text(kNotTheShares, shown_name(shards[k].name).c_str(),
                          static_cast<long long>(lines[k].files.size()),
                          static_cast<long long>(k + 1), static_cast<long long>(n),
                          static_cast<long long>(total), static_cast<long long>(share));
    return std::nullopt;
  }
  std::string merged;
  for (std::size_t position = 0; position < total; ++position)
    merged += lines[position % n].files[position / n];
  if (total == 0) return merged;
  return merged + series_line(lines);
}

std::optional<std::string> read_stats_file(const char* name, std::string& text) {
  const std::string shown = shown_name(name);
  platform::Handle handle;
  if (!platform::open_to_read(name, handle)) return format_text(kCannotOpen, shown.c_str(), std::strerror(errno));
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  // A file longer than the memory fails the merge; it does not abort it.
  int reason = 0;
  try {
    const auto chunk = std::make_unique<char[]>(kChunk);
    for (;;) {
      const long n = platform::read_some(handle, chunk.get(), kChunk);
      if (n < 0) {
        reason = errno;
        break;
      }
      if (n == 0) break;
      text.append(chunk.get(), static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    reason = ENOMEM;
    std::string().swap(text);
  }
  platform::close_file(handle);
  if (reason != 0) return format_text(kCannotRead, shown.c_str(), std::strerror(reason));
  return std::nullopt;
}

}  // namespace denwin::series
