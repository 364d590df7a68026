// What the report's reading, figures and renderers share: numbers and
// texts as every output writes them, the CSV guard, the records' hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobrecord.h"
#include "report.h"

namespace report::detail {

using records::JobRecord;

bool Digits(const std::string& s, size_t from, size_t n);
std::string LocalStart(const JobRecord& r);
size_t Rank(size_t n, double p);
void MedianAndP90(std::vector<int32_t>& ms, double& median, double& p90);
std::string Number(double v, int decimals);
std::string JsonNumber(double v, int decimals);
std::string Plural(unsigned n, const char* word);
std::string StepsText(const std::vector<std::string>& steps);
std::string Percent(double v);
std::string CsvField(const std::string& s);
std::string CsvText(const std::string& s);
uint64_t Hash(std::string_view text);
void Classify(const std::string& line, bool lastWithoutEnd, Skipped& skipped);

}  // namespace report::detail
