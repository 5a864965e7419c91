/*
 * Moves values between C++ and the client library's prepared-statement bindings. Param holds one
 * typed input value, and BindTo points a MYSQL_BIND at that storage. Execute checks the
 * placeholder count, binds every Param and runs the statement. A RowReader then binds one Slot per
 * expected Column in Bind, lets Next fill the slots row by row, and converts a slot through Int,
 * Bool, Text or DateTime. These accessors turn NULLs, conversion flags and impossible dates into
 * ScanError failures. The Params and the reader must stay alive as long as the library uses the
 * buffers they point it at.
 */
#include "datastore/statement.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace quarn::datastore {
namespace {

// Starting capacity of each text slot. A longer value is still read whole, by a second fetch of
// that column in Text.
constexpr std::size_t kInitialTextBuffer = 256;

// The all-zero date and time, which maps to the zero Time in both directions; neg is not looked
// at.
bool IsZeroTime(const MYSQL_TIME& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 &&
         t.second == 0 && t.second_part == 0;
}

// Used only in failure texts: fields are zero-padded and printed as read, with six digits of
// microseconds.
std::string FormatMysqlTime(const MYSQL_TIME& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:06d}", t.year, t.month, t.day,
                     t.hour, t.minute, t.second, t.second_part);
}

}  // namespace

Param Param::Int(std::int64_t v) {
  Param p;
  p.kind_ = Kind::kInt;
  p.int_ = v;
  return p;
}

Param Param::Text(std::string_view v) {
  Param p;
  p.kind_ = Kind::kText;
  p.text_ = v;
  return p;
}

SqlResult<Param> Param::DateTime(const Time& t, const Zone& zone) {
  Param p;
  p.kind_ = Kind::kDateTime;
  p.time_.time_type = MYSQL_TIMESTAMP_DATETIME;
  // A zero Time leaves every field of time_ at zero, with only the type set.
  if (t.IsZero()) return p;  // 0000-00-00 00:00:00
  // The point is shown in `zone` and split into civil fields; only years 0 to 9999 can be stored.
  Time::Civil c = zone.Show(t).ToCivil();
  if (c.year < 0 || c.year > 9999) {
    return std::unexpected(ClientError(fmt::format("time year {} out of range", c.year)));
  }
  p.time_.year = static_cast<unsigned>(c.year);
  p.time_.month = c.month;
  p.time_.day = c.day;
  p.time_.hour = c.hour;
  p.time_.minute = c.minute;
  p.time_.second = c.second;
  // Truncates to microseconds: 1,234,567 ns becomes 1234 µs.
  p.time_.second_part = static_cast<unsigned long>(c.nanosecond / 1000);
  return p;
}

// Points `bind` at this Param's own members, so the Param must stay alive and unmoved until the
// statement has executed. The const_casts are there because MYSQL_BIND takes non-const buffers.
void Param::BindTo(MYSQL_BIND& bind) const {
  std::memset(&bind, 0, sizeof bind);
  switch (kind_) {
    case Kind::kInt:
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = const_cast<std::int64_t*>(&int_);
      break;
    case Kind::kText:
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = const_cast<char*>(text_.data());
      // Texts are sent with their exact length, so no terminator is needed.
      bind.buffer_length = static_cast<unsigned long>(text_.size());
      break;
    case Kind::kDateTime:
      bind.buffer_type = MYSQL_TYPE_DATETIME;
      bind.buffer = const_cast<MYSQL_TIME*>(&time_);
      bind.buffer_length = sizeof time_;
      break;
  }
}

SqlResult<void> Execute(MYSQL_STMT* stmt, std::span<const Param> params) {
  // Checked before anything is bound or run. For example, 3 placeholders with 2 values fails with
  // "statement takes 3 values, 2 given".
  if (mysql_stmt_param_count(stmt) != params.size()) {
    return std::unexpected(ClientError(fmt::format("statement takes {} values, {} given",
                                                   mysql_stmt_param_count(stmt), params.size())));
  }
  if (!params.empty()) {
    // Most statements bind a handful of values: those stay on the stack; the lists of ids
    // bind through the heap.
    constexpr std::size_t kOnStack = 8;
    std::array<MYSQL_BIND, kOnStack> small;
    std::vector<MYSQL_BIND> large;
    MYSQL_BIND* binds = small.data();
    // With 9 or more values the stack array is too small, so the vector holds the binds.
    if (params.size() > kOnStack) {
      large.resize(params.size());
      binds = large.data();
    }
    for (std::size_t i = 0; i < params.size(); ++i) params[i].BindTo(binds[i]);
    // Copied by the library: the array need not outlive this call.
    if (mysql_stmt_bind_param(stmt, binds) != 0) return std::unexpected(StatementError(stmt));
  }
  // A statement without placeholders skips binding and runs directly.
  if (mysql_stmt_execute(stmt) != 0) return std::unexpected(StatementError(stmt));
  return {};
}

// One slot and one bind per expected column. Neither vector is resized afterwards, because the
// binds set up in Bind point into slots_.
RowReader::RowReader(MYSQL_STMT* stmt, std::span<const Column> columns, const Zone& zone)
    : stmt_(stmt), columns_(columns), zone_(zone), slots_(columns.size()), binds_(columns.size()) {}

// Frees the result on every path, including when Bind or Next failed, so the statement can be
// executed again.
RowReader::~RowReader() { mysql_stmt_free_result(stmt_); }

SqlResult<void> RowReader::Bind() {
  // A statement delivering another column count fails before any buffer is bound.
  if (mysql_stmt_field_count(stmt_) != columns_.size()) {
    return std::unexpected(
        ClientError(fmt::format("statement delivers {} columns, {} expected",
                                mysql_stmt_field_count(stmt_), columns_.size())));
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Slot& s = slots_[i];
    MYSQL_BIND& b = binds_[i];
    std::memset(&b, 0, sizeof b);
    // On every fetch the library writes the NULL flag, the conversion-error flag and the value's
    // full length into the slot.
    b.is_null = &s.is_null;
    b.error = &s.error;
    b.length = &s.length;
    switch (columns_[i].type) {
      case ColumnType::kInt:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &s.int_value;
        b.buffer_length = sizeof s.int_value;
        break;
      case ColumnType::kDateTime:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &s.time_value;
        b.buffer_length = sizeof s.time_value;
        break;
      case ColumnType::kText:
        // The bind takes its length from this size. `length` still reports the full length of a
        // longer value, which is how Text notices that a value was cut.
        s.text.resize(kInitialTextBuffer);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = s.text.data();
        b.buffer_length = static_cast<unsigned long>(s.text.size());
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) {
    return std::unexpected(StatementError(stmt_));
  }
  return {};
}

SqlResult<bool> RowReader::Next() {
  // 0 is a complete row, 1 a library error and MYSQL_NO_DATA the end; any other code, such as
  // truncation, is treated as a row.
  int rc = mysql_stmt_fetch(stmt_);
  if (rc == MYSQL_NO_DATA) return false;
  if (rc == 1) return std::unexpected(StatementError(stmt_));
  // MYSQL_DATA_TRUNCATED: a text longer than its buffer (read in full by Text) or a value
  // that does not fit (reported by its accessor through the error flag).
  return true;
}

SqlError RowReader::ScanError(std::size_t i, std::string_view what) const {
  return ClientError(
      fmt::format("Scan error on column index {}, name \"{}\": {}", i, columns_[i].name, what));
}

SqlResult<std::int64_t> RowReader::Int(std::size_t i) const {
  const Slot& s = slots_[i];
  if (s.is_null) return std::unexpected(ScanError(i, "converting NULL to int64 is unsupported"));
  // The library sets the error flag when the value does not fit a signed 64-bit integer.
  if (s.error) return std::unexpected(ScanError(i, "value out of range for int64"));
  return s.int_value;
}

SqlResult<bool> RowReader::Bool(std::size_t i) const {
  auto v = Int(i);
  if (!v) return std::unexpected(v.error());
  // Only 0 and 1 count as booleans; for example, 2 fails instead of reading as true.
  if (*v != 0 && *v != 1) {
    return std::unexpected(ScanError(i, fmt::format("couldn't convert {} into type bool", *v)));
  }
  return *v == 1;
}

SqlResult<std::string> RowReader::Text(std::size_t i) {
  Slot& s = slots_[i];
  if (s.is_null) return std::unexpected(ScanError(i, "converting NULL to string is unsupported"));
  // A value that fits, such as 10 bytes in the 256-byte buffer, is copied straight from the slot.
  if (s.length <= s.text.size()) return std::string(s.text.data(), s.length);
  // Longer than the buffer: fetch the whole value into a string of its own.
  std::string full(s.length, '\0');
  unsigned long length = 0;
  my_bool is_null = 0;
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = full.data();
  b.buffer_length = static_cast<unsigned long>(full.size());
  b.length = &length;
  b.is_null = &is_null;
  // Re-reads column i of the current row from offset 0 into `full`; this works only before the
  // next call to Next.
  if (mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned>(i), 0) != 0) {
    return std::unexpected(StatementError(stmt_));
  }
  // Never lets the string grow beyond the buffer that was filled.
  full.resize(std::min<std::size_t>(length, full.size()));
  return full;
}

SqlResult<Time> RowReader::DateTime(std::size_t i) const {
  const Slot& s = slots_[i];
  if (s.is_null) return std::unexpected(ScanError(i, "converting NULL to time is unsupported"));
  const MYSQL_TIME& t = s.time_value;
  if (s.error) {
    return std::unexpected(ScanError(i, "value does not convert to a date and time"));
  }
  // A zero date and time reads back as the zero Time, matching Param::DateTime.
  if (IsZeroTime(t)) return Time();
  // Rejects fields that no civil time can have; the day is checked only against 31, not per month.
  if (t.neg || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59 || t.second_part > 999999) {
    return std::unexpected(
        ScanError(i, fmt::format("invalid date and time {}", FormatMysqlTime(t))));
  }
  // second_part holds microseconds; multiplying by 1000 gives the nanoseconds Civil holds, so
  // 250000 µs becomes 250000000 ns.
  Time::Civil c{static_cast<std::int64_t>(t.year),
                t.month,
                t.day,
                t.hour,
                t.minute,
                t.second,
                static_cast<std::int32_t>(t.second_part * 1000)};
  // The civil fields are read in the reader's zone, the counterpart of Param::DateTime's
  // zone.Show.
  return zone_.FromCivil(c);
}

}  // namespace quarn::datastore
