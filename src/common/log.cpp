/*
 * Builds the process-wide logger once, even when called from several threads: it writes to
 * standard error, timestamps in local time, and flushes every info line.
 */
#include "common/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

namespace quarn {

void InitLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto logger = spdlog::stderr_logger_mt("quarn");
    logger->set_pattern("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
  });
}

}  // namespace quarn
