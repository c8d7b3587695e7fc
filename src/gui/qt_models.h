// The toolkit's list models over LocaleModel and AccountsModel.
#pragma once

#include <QAbstractListModel>

#include "gui/base/models.h"

namespace nubrix::gui {

// Shows a LocaleModel to Qt views as a flat list. Its contents are set at construction and no
// method changes them, so no change signals are needed.
class LocaleListModel : public QAbstractListModel {
 public:
  explicit LocaleListModel(LocaleModel model, QObject* parent = nullptr)
      : QAbstractListModel(parent), model_(std::move(model)) {}
  const LocaleModel& model() const { return model_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : model_.ItemCount();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(model_.Value(index.row()));
  }

 private:
  LocaleModel model_;
};

// Shows an AccountsModel whose rows can change. Changes go through SetAccounts and RemoveByUid,
// which notify attached views; model() is const so that callers do not bypass them.
class AccountsListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  const AccountsModel& model() const { return model_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : model_.ItemCount();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(model_.Value(index.row()));
  }

  void SetAccounts(std::vector<auth::LinkedAccount> accounts) {
    // A reset makes views drop their selection and read the rows anew.
    beginResetModel();
    model_.SetAccounts(std::move(accounts));
    endResetModel();
  }
  Error RemoveByUid(uint32_t uid) {
    auto [row, err] = model_.FindIndexByUid(uid);
    if (err) return model_.RemoveByUid(uid).err;  // logs and says "not found"
    // Views must hear of the removal before the data changes, so the row is looked up first. Both
    // ends are inclusive: row 2 alone is 2 to 2.
    beginRemoveRows(QModelIndex(), row, row);
    IgnoreError(model_.RemoveByUid(uid), "the row was found just above");
    endRemoveRows();
    return Error();
  }

 private:
  AccountsModel model_;
};

}  // namespace nubrix::gui
