#pragma once
// Tests: the copies' records (ssh/copy_record.hpp) kept in a folder of the test's own while this
// lives, and the records found there.

#include "ostrel/ssh/copy_record.hpp"

#include <filesystem>
#include <set>
#include <string>

namespace ostrel::test {

class CopyRecordsIn {
public:
    explicit CopyRecordsIn(std::filesystem::path folder) : folder_(std::move(folder)) {
        ssh::keep_copy_records_in([f = folder_] { return f; });
    }
    ~CopyRecordsIn() { ssh::keep_copy_records_in(nullptr); }
    CopyRecordsIn(const CopyRecordsIn&) = delete;
    CopyRecordsIn& operator=(const CopyRecordsIn&) = delete;

    // The names of the records in the folder.
    std::set<std::string> records() const {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) out.insert(e.path().filename().string());
        return out;
    }

private:
    std::filesystem::path folder_;
};

}  // namespace ostrel::test
