#pragma once

#include <mysql.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "datastore/sql_error.hpp"
#include "datastore/zone.hpp"

namespace quarn::datastore {

template <class T>
using SqlResult = std::expected<T, SqlError>;

// One value bound to a `?` placeholder. Texts are referenced, not copied: the value must
// outlive the execution.
class Param {
 public:
  static Param Int(std::int64_t v);
  static Param Text(std::string_view v);
  // The point in time as a DATETIME in `zone`, to the microsecond; the zero time as
  // 0000-00-00 00:00:00.
  static SqlResult<Param> DateTime(const Time& t, const Zone& zone);

  void BindTo(MYSQL_BIND& bind) const;

 private:
  enum class Kind { kInt, kText, kDateTime };
  Kind kind_ = Kind::kInt;
  std::int64_t int_ = 0;
  std::string_view text_;
  MYSQL_TIME time_{};
};

enum class ColumnType { kInt, kText, kDateTime };

struct Column {
  ColumnType type;
  const char* name;  // for failure texts
};

// Runs a prepared statement with its values bound in order.
SqlResult<void> Execute(MYSQL_STMT* stmt, std::span<const Param> params);

// The result set of an executed statement, read row by row into bound buffers. The result
// is freed (remaining rows drained) when the reader goes away, on every path.
class RowReader {
 public:
  RowReader(MYSQL_STMT* stmt, std::span<const Column> columns, const Zone& zone);
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Binds the buffers; fails when the statement delivers another number of columns.
  SqlResult<void> Bind();
  // True when the next row is in the buffers, false after the last row.
  SqlResult<bool> Next();

  // The values of the current row; a NULL or a value that does not convert fails.
  SqlResult<std::int64_t> Int(std::size_t i) const;
  SqlResult<bool> Bool(std::size_t i) const;
  SqlResult<std::string> Text(std::size_t i);
  SqlResult<Time> DateTime(std::size_t i) const;

 private:
  struct Slot {
    std::int64_t int_value = 0;
    MYSQL_TIME time_value{};
    std::string text;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };
  SqlError ScanError(std::size_t i, std::string_view what) const;

  MYSQL_STMT* stmt_;
  std::span<const Column> columns_;
  const Zone& zone_;
  std::vector<Slot> slots_;
  std::vector<MYSQL_BIND> binds_;
};

}  // namespace quarn::datastore
