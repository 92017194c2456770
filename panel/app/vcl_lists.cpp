/*
 * Bounds-checked indexing and a case-insensitive linear search over the list's QStringList.
 */
#include "panel/app/vcl_lists.h"

namespace kv::panel {

const QString& TStringList::operator[](int index) const {
    // Negative and past-the-end indexes both throw here, before the list is read.
    if (index < 0 || index >= Count()) throw EListError();
    return items_[index];
}

int TStringList::IndexOfIgnoringCase(const QString& s) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[i].compare(s, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

}  // namespace kv::panel
