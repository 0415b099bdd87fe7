#pragma once

#include <QtCore/qnamespace.h>

#include <cstddef>

// The client's own item data roles, for every table and list it shows, each
// with a number of its own. They are all defined here because the tables
// share one item delegate (CustomItemDelegate), which paints every cell that
// carries Progress as a progress bar: another table's role on that number
// would be drawn as a bar too.
namespace ItemRole {

enum : int {
    // Transfer tables, progress cell: the percentage (an int, 0 to 100),
    // painted as a progress bar (a bar widget per row made long lists slow
    // to load and heavy).
    Progress = Qt::UserRole,
    // Search list, name cell: the index of the result the row shows.
    SearchResultIndex,
    // Search list: the number a column sorts by where its text does not
    // sort (sizes, lengths).
    SearchSortKey,
    // One past the last role.
    End
};

// Every role above, once.
constexpr int all[] = {Progress, SearchResultIndex, SearchSortKey};

// Whether `all` names End - Qt::UserRole different roles, each of them in
// [Qt::UserRole, End): then every number belongs to exactly one role.
constexpr bool eachNumberOnce()
{
    constexpr std::size_t count = sizeof(all) / sizeof(all[0]);
    if (count != std::size_t(End - Qt::UserRole))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (all[i] < Qt::UserRole || all[i] >= End)
            return false;
        for (std::size_t j = i + 1; j < count; ++j) {
            if (all[i] == all[j])
                return false;
        }
    }
    return true;
}

static_assert(eachNumberOnce(), "two item roles share a number, or a role is missing from ItemRole::all");

} // namespace ItemRole
