#pragma once
// A dataset as the component library's data-aware code sees one: an open or closed cursor over
// records, a current record numbered from 1, moves to the first, the next and a given record,
// and fields read by name as text. A database layer supplies the records (the agent database's
// query is one).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class TDataSet;

// One column of a dataset, read in its current record. A field lives as long as its dataset:
// closed, it reads as null; opened again, it reads its column of the same name, if any.
class TField {
 public:
  TField(TDataSet& owner, std::string name, std::size_t index)
      : dataSet_(&owner), fieldName_(std::move(name)), index_(index) {}

  TDataSet* DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  // The value in the current record as text; empty for a null value or when there is no record.
  std::string AsString() const;
  bool IsNull() const;

 private:
  friend class TDataSet;
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

  TDataSet* dataSet_;
  std::string fieldName_;
  std::size_t index_;
};

class TDataSet {
 public:
  TDataSet() = default;
  virtual ~TDataSet() = default;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  bool Active() const { return active_; }
  // True after a move past the last record, and in a dataset without records.
  bool Eof() const { return eof_; }
  // The current record, from 1; 0 when the dataset has none or is closed.
  std::int32_t RecNo() const { return active_ && !records_.empty() ? static_cast<std::int32_t>(current_) + 1 : 0; }
  void First();
  void Next();
  // Back one record; at the first it stays there.
  void Prior();
  // Moves to that record; a number past the last moves to the last.
  void SetRecNo(std::int32_t Value);
  // The field of that name (case-insensitive) among the open dataset's columns, or null.
  TField* FindField(const std::string& Name);
  // As FindField; throws std::out_of_range when there is none.
  TField& FieldByName(const std::string& Name);

 protected:
  // Starts the records with these columns; the first record is fetched at once. The fields of
  // an earlier opening are kept, on the column of their name.
  void Opened(const std::vector<std::string>& ColumnNames);
  void Closed();
  // The next record from the source: one value a column, null for a null value; false at the end.
  virtual bool FetchRecord(std::vector<std::optional<std::string>>& Values) = 0;

 private:
  friend class TField;
  const std::optional<std::string>* Value(std::size_t Column) const;
  // Fetches up to `Count` records in all; false when the source ends first.
  bool FetchUpTo(std::size_t Count);

  bool active_ = false;
  bool eof_ = true;
  bool sourceEnded_ = true;
  std::size_t current_ = 0;
  std::size_t columns_ = 0;
  // Every field made since the dataset was, so that a field held elsewhere never dangles.
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<std::vector<std::optional<std::string>>> records_;
};

}  // namespace platform
