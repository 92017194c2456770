#pragma once
// A string list that fails as the VCL's does when indexed outside its range.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kv::panel {

// Raised by TStringList for an index outside 0..Count()-1.
class EListError : public std::runtime_error {
public:
    EListError() : std::runtime_error("List index out of bounds") {}
};

class TStringList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    void Add(const QString& s) { items_.append(s); }
    void Clear() { items_.clear(); }
    // The entry at index; EListError "List index out of bounds" outside the list.
    const QString& operator[](int index) const;
    // Index of the first entry equal to s ignoring case, -1 when none.
    int IndexOfIgnoringCase(const QString& s) const;
    const QStringList& items() const { return items_; }

private:
    QStringList items_;
};

}  // namespace kv::panel
