// SPDX-License-Identifier: MIT
#include <Velmora/ArraysRefusal.h>

#include <utility>

namespace Velmora {

// Builds the text of a refusal about one tiling column and keeps its parts for callers to query.
// The parts are packed into one immutable Fields, from which the base exception's text is
// formatted. Copies of the exception share that Fields, and message() can later rebuild the text
// with another set of column names.
struct ArraysRefusal::Fields {
  std::string where;
  std::size_t chunk;
  std::size_t column;
  std::int64_t row;
  std::string reason;
  std::size_t namedColumn;
  std::string afterNamed;

  // `column` must index kTilingColumns. For where "W", column A, reason "differs from ", named
  // column B and afterNamed " in size", the result is "W: A: differs from B in size".
  [[nodiscard]] std::string message(const char* TilingColumn::*name) const {
    std::string out = where + ": " + kTilingColumns[column].*name + ": " + reason;
    if (namedColumn != kNoColumn) {
      out += kTilingColumns[namedColumn].*name;
      out += afterNamed;
    }
    return out;
  }
};

ArraysRefusal::ArraysRefusal(std::string where, std::size_t chunk, std::size_t column,
                             std::int64_t row, std::string reason, std::size_t namedColumn,
                             std::string afterNamed)
    : ArraysRefusal(std::make_shared<const Fields>(Fields{std::move(where), chunk, column, row,
                                                          std::move(reason), namedColumn,
                                                          std::move(afterNamed)})) {}

// The base is initialised before fields_, so the message is read before the move empties `fields`.
ArraysRefusal::ArraysRefusal(std::shared_ptr<const Fields> fields)
    : std::invalid_argument(fields->message(&TilingColumn::name)), fields_(std::move(fields)) {}

const std::string& ArraysRefusal::where() const noexcept { return fields_->where; }
std::size_t ArraysRefusal::chunk() const noexcept { return fields_->chunk; }
int ArraysRefusal::list() const noexcept { return kTilingColumns[fields_->column].list; }
std::size_t ArraysRefusal::column() const noexcept { return fields_->column; }
std::int64_t ArraysRefusal::row() const noexcept { return fields_->row; }
std::size_t ArraysRefusal::namedColumn() const noexcept { return fields_->namedColumn; }

std::string ArraysRefusal::reason() const {
  const Fields& f = *fields_;
  // Without a named column, afterNamed is left out too.
  return f.namedColumn == kNoColumn ? f.reason
                                    : f.reason + kTilingColumns[f.namedColumn].name + f.afterNamed;
}

std::string ArraysRefusal::message(const char* TilingColumn::*name) const {
  return fields_->message(name);
}

}  // namespace Velmora
