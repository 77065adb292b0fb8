#include "syscall_trace.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "test_files.h"

namespace denwin_test {

namespace {

// One system call as the trace gives it: its name, its arguments and its
// result, once it has returned.
struct Call {
  std::string name;
  std::string args;
  long result = -1;
};

// The arguments split at the top-level commas.
std::vector<std::string> split_args(const std::string& args) {
  std::vector<std::string> parts;
  std::string part;
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (quoted) {
      part += c;
      if (c == '\\' && i + 1 < args.size()) part += args[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(') ++depth;
    if (c == '}' || c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
      while (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    part += c;
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string unquoted(const std::string& word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    return word.substr(1, word.size() - 2);
  return word;
}

int number(const std::string& word) {
  try {
    return std::stoi(word);
  } catch (...) {
    return -100;  // AT_FDCWD and other names
  }
}

// Where the arguments end in "...ARGS)    = RESULT": strace pads short
// calls with blanks before the " = ".
std::size_t end_of_args(const std::string& rest) {
  const std::size_t equals = rest.rfind(" = ");
  if (equals == std::string::npos) return std::string::npos;
  const std::size_t paren = rest.find_last_not_of(' ', equals);
  return paren != std::string::npos && rest[paren] == ')' ? paren : std::string::npos;
}

long result_of(const std::string& rest) {
  const std::size_t equals = rest.rfind(" = ");
  if (equals == std::string::npos || end_of_args(rest) == std::string::npos) return -1;
  return std::strtol(rest.c_str() + equals + 3, nullptr, 10);
}

}  // namespace

std::string why_no_trace() {
  if (testing_windows_build()) return "strace traces Linux programs";
  // The program is built as the tests are: LeakSanitizer stops a program
  // that another process traces.
#if defined(__SANITIZE_ADDRESS__)
  return "LeakSanitizer cannot check a program that strace traces";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return "LeakSanitizer cannot check a program that strace traces";
#endif
#endif
  if (std::getenv("DENWIN_TEST_WRAPPER") != nullptr)
    return "the program runs under a wrapper, which strace would trace instead";
  if (access("/usr/bin/strace", X_OK) != 0) return "no /usr/bin/strace";
  TempDir dir;
  const RunResult probe = run_program("/usr/bin/strace", dir.path(), {"-qq", "-o", "/dev/null", "true"});
  if (probe.status != 0) return "strace cannot trace here: " + probe.err;
  return "";
}

std::vector<std::string> trace_command(const std::string& trace_file) {
  return {"-f", "-qq", "-o", trace_file,
          "-e", "trace=openat,open,fdatasync,fsync,linkat,link,renameat,renameat2,rename,close",
          series_program_under_test()};
}

TemporaryTrace read_temporary_trace(const std::string& trace_file) {
  TemporaryTrace found;
  std::ifstream in(trace_file);
  std::map<std::string, Call> unfinished;  // by process id
  struct Open {
    bool flushed = false;
    std::string name;  // a named temporary's name
  };
  std::map<int, Open> open;          // temporaries open now, by descriptor
  std::set<std::string> flushed_names;  // named temporaries whose data is flushed
  std::set<std::string> unflushed_names;

  // A call as it starts, its arguments known.
  const auto starts = [&](const Call& call) {
    const std::vector<std::string> a = split_args(call.args);
    // A descriptor is free for another thread's open once its close has
    // begun, and that open may return before the close's end is traced.
    if (call.name == "close" && !a.empty()) open.erase(number(a[0]));
    if ((call.name == "linkat" && a.size() >= 5) || (call.name == "link" && a.size() >= 2)) {
      int fd = -1;
      std::string target;
      if (call.name == "linkat") {
        target = unquoted(a[3]);
        const std::string from = unquoted(a[1]);
        if (from.empty()) fd = number(a[0]);
        else if (from.rfind("/proc/self/fd/", 0) == 0) fd = number(from.substr(14));
      }
      const auto known = open.find(fd);
      if (known == open.end()) return;
      const std::size_t slash = target.rfind('/');
      if (target.compare(slash == std::string::npos ? 0 : slash + 1, 7, ".probe.") == 0) {
        // The probe of a folder, named and removed at once: no image's.
        open.erase(known);
        --found.temporaries;
        return;
      }
      ++found.named;
      if (known->second.flushed) flushed_names.insert(target);
      else {
        found.named_unflushed.push_back(call.name + "(" + call.args + ")");
        unflushed_names.insert(target);
      }
    }
    if ((call.name == "renameat" || call.name == "renameat2") && a.size() >= 4) {
      const std::string from = unquoted(a[1]);
      if (flushed_names.count(from) != 0) {
        ++found.named;
      } else if (unflushed_names.count(from) != 0) {
        ++found.named;
        found.named_unflushed.push_back(call.name + "(" + call.args + ")");
      }
    }
  };
  // A call as it returns.
  const auto returns = [&](const Call& call) {
    const std::vector<std::string> a = split_args(call.args);
    if (call.name == "openat" && call.result >= 0 && a.size() >= 3) {
      const std::string name = unquoted(a[1]);
      const bool unnamed = a[2].find("O_TMPFILE") != std::string::npos;
      const std::string leaf = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
      const bool named = a[2].find("O_EXCL") != std::string::npos && !leaf.empty() &&
                         leaf[0] == '.' && leaf.rfind(".denwin-case-probe.", 0) != 0;
      if (unnamed || named) {
        // The probe's own file is named at once and is no image's.
        open[static_cast<int>(call.result)] = Open{false, named ? leaf : ""};
        ++found.temporaries;
        if (named) unflushed_names.insert(leaf);
      }
    }
    if ((call.name == "fdatasync" || call.name == "fsync") && call.result == 0 && !a.empty()) {
      const auto known = open.find(number(a[0]));
      if (known != open.end()) {
        known->second.flushed = true;
        if (!known->second.name.empty()) {
          unflushed_names.erase(known->second.name);
          flushed_names.insert(known->second.name);
        }
      }
    }
  };

  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string pid;
    words >> pid;
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    if (rest.rfind("<... ", 0) == 0) {
      // "<... name resumed>ARGS) = R": the end of a call begun before.
      const auto begun = unfinished.find(pid);
      if (begun == unfinished.end()) continue;
      Call call = begun->second;
      unfinished.erase(begun);
      const std::size_t resumed = rest.find("resumed>");
      if (resumed != std::string::npos) {
        const std::string tail = rest.substr(resumed + 8);
        const std::size_t close = end_of_args(tail);
        if (close != std::string::npos) call.args += tail.substr(0, close);
      }
      call.result = result_of(rest);
      returns(call);
      continue;
    }
    const std::size_t paren = rest.find('(');
    if (paren == std::string::npos || rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0)
      continue;
    Call call;
    call.name = rest.substr(0, paren);
    const std::size_t pending = rest.find(" <unfinished ...>");
    if (pending != std::string::npos) {
      call.args = rest.substr(paren + 1, pending - paren - 1);
      starts(call);
      unfinished[pid] = call;
      continue;
    }
    const std::size_t close = end_of_args(rest);
    call.args = rest.substr(paren + 1, close == std::string::npos ? std::string::npos : close - paren - 1);
    call.result = result_of(rest);
    starts(call);
    returns(call);
  }
  for (const auto& [fd, temporary] : open)
    found.left_open.push_back(std::to_string(fd) + (temporary.name.empty() ? "" : " " + temporary.name));
  return found;
}

}  // namespace denwin_test
