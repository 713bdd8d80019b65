// The golden registration order of the built-in functions
// (builtin_order.txt beside this header) and the check of a registry against
// it. Function ids follow that order, so every registration test reads the
// one list instead of keeping rows of its own.
#pragma once

#include "Core/Function.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace builtin_order {

struct GoldenBuiltin {
    std::string family; // the registration function that registers it
    std::string name;
    int32_t argumentCount = 0;
    std::string sharesRoutineWith; // "" when the routine is its own
};

// Every built-in of the golden list, in registration order (read once).
inline const std::vector<GoldenBuiltin>& GoldenBuiltins() {
    static const std::vector<GoldenBuiltin> rows = [] {
        std::vector<GoldenBuiltin> read;
        std::ifstream file(BUILTIN_ORDER_FILE);
        EXPECT_TRUE(file.is_open()) << BUILTIN_ORDER_FILE;
        std::string family;
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line.front() == '[' && line.back() == ']') {
                family = line.substr(1, line.size() - 2);
                continue;
            }
            std::istringstream fields(line);
            GoldenBuiltin row;
            row.family = family;
            fields >> row.name >> row.argumentCount;
            EXPECT_FALSE(fields.fail()) << line;
            std::string equals;
            if (fields >> equals) {
                EXPECT_EQ(equals, "=") << line;
                fields >> row.sharesRoutineWith;
                EXPECT_FALSE(row.sharesRoutineWith.empty()) << line;
            }
            read.push_back(row);
        }
        return read;
    }();
    return rows;
}

// The built-ins one registration function registers, in order.
inline std::vector<GoldenBuiltin> GoldenFamily(const std::string& family) {
    std::vector<GoldenBuiltin> rows;
    for (const GoldenBuiltin& row : GoldenBuiltins())
        if (row.family == family) rows.push_back(row);
    EXPECT_FALSE(rows.empty()) << "no family " << family;
    return rows;
}

// The registry holds exactly these rows from id 0 on: each name and argument
// count in its place, a routine for every entry, the routine of the named
// earlier built-in where the list says it is shared, and otherwise a routine
// no other row has.
inline void ExpectRegistryHolds(const std::vector<GoldenBuiltin>& rows) {
    ASSERT_EQ(GetBuiltinFunctionCount(), static_cast<int32_t>(rows.size()));
    std::map<std::string, BuiltinRoutine> routineOf;
    std::map<BuiltinRoutine, std::string> ownerOf;
    for (int32_t id = 0; id < static_cast<int32_t>(rows.size()); ++id) {
        const GoldenBuiltin& expected = rows[id];
        const char* name = nullptr;
        BuiltinRoutine routine = nullptr;
        int32_t count = -2;
        GetBuiltinFunctionEntry(id, &name, &routine, &count);
        ASSERT_NE(name, nullptr) << "id " << id;
        EXPECT_EQ(name, expected.name) << "id " << id;
        EXPECT_EQ(count, expected.argumentCount) << expected.name;
        EXPECT_NE(routine, nullptr) << expected.name;
        if (!expected.sharesRoutineWith.empty()) {
            EXPECT_EQ(routine, routineOf[expected.sharesRoutineWith]) << expected.name;
        } else {
            const auto [owner, added] = ownerOf.emplace(routine, expected.name);
            EXPECT_TRUE(added) << expected.name << " has the routine of " << owner->second;
        }
        routineOf.emplace(expected.name, routine);
    }
}

} // namespace builtin_order
