#include "platform/DataSet.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>

namespace platform {

std::string TField::AsString() const {
  const std::optional<std::string>* value = dataSet_->Value(index_);
  return value != nullptr && value->has_value() ? **value : std::string();
}

bool TField::IsNull() const {
  const std::optional<std::string>* value = dataSet_->Value(index_);
  return value == nullptr || !value->has_value();
}

namespace {

bool SameName(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

void TDataSet::Opened(const std::vector<std::string>& ColumnNames) {
  Closed();
  for (const std::unique_ptr<TField>& field : fields_) field->index_ = TField::kNoColumn;
  for (std::size_t i = 0; i < ColumnNames.size(); ++i) {
    const auto known = std::find_if(fields_.begin(), fields_.end(), [&](const std::unique_ptr<TField>& field) {
      return field->index_ == TField::kNoColumn && SameName(field->FieldName(), ColumnNames[i]);
    });
    if (known != fields_.end())
      (*known)->index_ = i;
    else
      fields_.push_back(std::make_unique<TField>(*this, ColumnNames[i], i));
  }
  columns_ = ColumnNames.size();
  active_ = true;
  sourceEnded_ = false;
  eof_ = !FetchUpTo(1);
}

void TDataSet::Closed() {
  active_ = false;
  eof_ = true;
  sourceEnded_ = true;
  current_ = 0;
  records_.clear();
}

bool TDataSet::FetchUpTo(std::size_t Count) {
  while (records_.size() < Count) {
    if (sourceEnded_) return false;
    std::vector<std::optional<std::string>> values;
    if (!FetchRecord(values)) {
      sourceEnded_ = true;
      return false;
    }
    values.resize(columns_);
    records_.push_back(std::move(values));
  }
  return true;
}

void TDataSet::First() {
  if (!active_) return;
  current_ = 0;
  eof_ = records_.empty();
}

void TDataSet::Next() {
  if (!active_ || eof_) return;
  if (FetchUpTo(current_ + 2))
    ++current_;
  else
    eof_ = true;
}

void TDataSet::Prior() {
  if (!active_ || records_.empty()) return;
  if (current_ > 0) --current_;
  eof_ = false;
}

void TDataSet::SetRecNo(std::int32_t Value) {
  if (!active_ || records_.empty() || Value < 1) return;
  const auto wanted = static_cast<std::size_t>(Value);
  FetchUpTo(wanted);
  current_ = std::min(wanted, records_.size()) - 1;
  eof_ = false;
}

TField* TDataSet::FindField(const std::string& Name) {
  if (!active_) return nullptr;
  for (const std::unique_ptr<TField>& field : fields_)
    if (field->index_ != TField::kNoColumn && SameName(field->FieldName(), Name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& Name) {
  TField* field = FindField(Name);
  if (field == nullptr) throw std::out_of_range("Field '" + Name + "' not found");
  return *field;
}

const std::optional<std::string>* TDataSet::Value(std::size_t Column) const {
  if (!active_ || records_.empty() || Column >= records_[current_].size()) return nullptr;
  return &records_[current_][Column];
}

}  // namespace platform
