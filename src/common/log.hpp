#pragma once

#include <spdlog/spdlog.h>

#include <utility>

namespace quarn {

// Sets up the one process-wide log: standard error, each line
// "YYYY/MM/DD HH:MM:SS message" in local time, written whole. Safe to call more than once.
void InitLog();

// Writes one log line. There are no levels.
template <class... Args>
void Logf(spdlog::format_string_t<Args...> format, Args&&... args) {
  spdlog::info(format, std::forward<Args>(args)...);
}

inline void Log(std::string_view line) { spdlog::info("{}", line); }

}  // namespace quarn
