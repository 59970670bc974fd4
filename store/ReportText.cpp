/*
 * Turns a TReport into either compact JSON or a plain-text table. ReportJson writes the groups and
 * failure causes as arrays of objects, with numbers rounded by Rounded. ReportTable renders the
 * same data as rows of strings: Fixed and PercentText format the numbers, and Aligned lines them
 * up in columns, using Width to count UTF-8 characters rather than bytes. In both forms a missing
 * or non-finite value becomes null or "-", never a number.
 */
#include "store/RecordReport.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace {

using TJson = nlohmann::ordered_json;

// Value to Places decimals, or null.
TJson Rounded(const std::optional<double>& Value, int Places) {
    // JSON has no number for NaN or infinity, so such values become null like missing ones. For
    // example, 0.123456 rounded to 3 places gives round(123.456) / 1000, which is 0.123.
    if (!Value || !std::isfinite(*Value))
        return nullptr;
    const double Scale = std::pow(10.0, Places);
    return std::round(*Value * Scale) / Scale;
}

// Value as text with Places decimals and Suffix appended, or "-" when it is missing or not finite.
std::string Fixed(const std::optional<double>& Value, int Places, const char* Suffix = "") {
    if (!Value || !std::isfinite(*Value))
        return "-";
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.*f%s", Places, *Value, Suffix);
    return Text;
}

// A share as a percentage with one decimal, or "-".
std::string PercentText(const std::optional<double>& Share) {
    if (!Share || !std::isfinite(*Share))
        return "-";
    char Text[64];
    // The %% prints a percent sign after the share, scaled to a percentage. For example, 0.9512
    // gives "95.1%".
    std::snprintf(Text, sizeof Text, "%.1f%%", *Share * 100);
    return Text;
}

// The width a text takes on a terminal: its characters, not its UTF-8 bytes.
std::size_t Width(const std::string& Text) {
    std::size_t Count = 0;
    for (const char C : Text)
        if ((static_cast<unsigned char>(C) & 0xC0) != 0x80)
            ++Count;
    return Count;
}

// Rows of cells as aligned columns, two blanks apart: texts (the columns Left names) to the
// left, numbers to the right. No blanks end a line.
std::string Aligned(const std::vector<std::vector<std::string>>& Rows,
                    const std::vector<bool>& Left) {
    std::vector<std::size_t> Widths;
    for (const auto& Row : Rows) {
        // Rows may differ in length, so the list of widths grows to fit the longest row seen so
        // far.
        Widths.resize(std::max(Widths.size(), Row.size()));
        for (std::size_t i = 0; i < Row.size(); ++i)
            Widths[i] = std::max(Widths[i], Width(Row[i]));
    }
    std::string Text;
    for (const auto& Row : Rows) {
        std::string Line;
        for (std::size_t i = 0; i < Row.size(); ++i) {
            // Widths[i] is at least the width of every cell in column i, so the pad length never
            // goes below zero.
            const std::string Pad(Widths[i] - Width(Row[i]), ' ');
            if (i > 0)
                Line += "  ";
            // Left is read at each index of the row, so it must have an entry for every column of
            // the widest row.
            Line += Left[i] ? Row[i] + Pad : Pad + Row[i];
        }
        // Padding on a left-aligned last column, or an empty cell, would otherwise leave trailing
        // blanks.
        while (!Line.empty() && Line.back() == ' ')
            Line.pop_back();
        Text += Line + "\n";
    }
    return Text;
}

const char* KeyHeading(TReportGrouping By) {
    switch (By) {
    case TReportGrouping::Job:
        return "Job";
    case TReportGrouping::Station:
        return "Station";
    case TReportGrouping::Port:
        return "Port";
    case TReportGrouping::Hour:
        return "Hour";
    case TReportGrouping::Day:
        return "Day";
    }
    // Reached only for a value outside the named groupings, since the switch has no default.
    return "";
}

} // namespace

std::string ReportJson(const TReport& Report) {
    TJson Groups = TJson::array();
    for (const TReportGroup& Group : Report.Groups) {
        TJson Object = TJson::object();
        // NullKey keeps a group without a key apart from a group whose key is an empty string.
        Object["key"] = Group.NullKey ? TJson(nullptr) : TJson(Group.Key);
        Object["downloads"] = Group.Downloads;
        Object["passed"] = Group.Passed;
        Object["failed"] = Group.Failed;
        Object["aborted"] = Group.Aborted;
        // Four decimals keep a yield share to a hundredth of a percent.
        Object["yield"] = Rounded(Group.Yield, 4);
        Object["mean_seconds"] = Rounded(Group.MeanSeconds, 3);
        Object["p95_seconds"] = Rounded(Group.P95Seconds, 3);
        Object["per_hour"] = Rounded(Group.PerHour, 2);
        Groups.push_back(std::move(Object));
    }
    TJson Causes = TJson::array();
    for (const TReportCause& Cause : Report.Causes) {
        TJson Object = TJson::object();
        Object["error_code"] = Cause.ErrorCode ? TJson(*Cause.ErrorCode) : TJson(nullptr);
        Object["error_text"] = Cause.ErrorText;
        Object["count"] = Cause.Count;
        Causes.push_back(std::move(Object));
    }
    TJson Object = TJson::object();
    Object["groups"] = std::move(Groups);
    Object["causes"] = std::move(Causes);
    // Texts from imported files may hold bytes that are no UTF-8: never let the dump throw.
    return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ReportTable(const TReport& Report, TReportGrouping By) {
    // The heading row goes in with the data so that the column widths also fit the headings.
    std::vector<std::vector<std::string>> Rows{{KeyHeading(By), "Downloads", "Passed", "Failed",
                                                "Aborted", "Yield", "Mean s", "P95 s", "Per hour"}};
    for (const TReportGroup& Group : Report.Groups) {
        Rows.push_back({Group.NullKey ? "(none)" : Group.Key, std::to_string(Group.Downloads),
                        std::to_string(Group.Passed), std::to_string(Group.Failed),
                        std::to_string(Group.Aborted), PercentText(Group.Yield),
                        Fixed(Group.MeanSeconds, 1), Fixed(Group.P95Seconds, 1),
                        Fixed(Group.PerHour, 1)});
    }
    std::string Text =
        Aligned(Rows, {true, false, false, false, false, false, false, false, false});
    // The headings are still printed when there are no groups, followed by this note.
    if (Report.Groups.empty())
        Text += "(no downloads)\n";

    Text += "\nFailure causes\n";
    if (Report.Causes.empty())
        return Text + "(none)\n";
    std::vector<std::vector<std::string>> Causes{{"Count", "Code", "Text"}};
    for (const TReportCause& Cause : Report.Causes)
        Causes.push_back({std::to_string(Cause.Count),
                          Cause.ErrorCode ? std::to_string(*Cause.ErrorCode) : "-",
                          Cause.ErrorText});
    // Count and Code are aligned right and the error text left.
    return Text + Aligned(Causes, {false, false, true});
}
