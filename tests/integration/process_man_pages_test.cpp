// The man pages that ship describe exactly the options each program's help
// lists (the help of rux-dali leaves out its own -h and -help).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "testkit/process.h"

namespace {

using Names = std::set<std::string>;

// "  -name ..." lines of a help text.
Names helpOptions(const std::string& help) {
  Names names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find_first_not_of(' ');
    if (at == 0 || at == std::string::npos || line[at] != '-') continue;
    auto end = line.find_first_of(" \t", at);
    names.insert(line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
  }
  return names;
}

// The options of a man page: each .TP item's first word, "\-" read as "-";
// ".BR \-h ", " \-help" names two.
Names manOptions(const std::string& page) {
  Names names;
  std::istringstream lines(page);
  bool item = false;
  for (std::string line; std::getline(lines, line);) {
    if (item) {
      std::string words;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\\-") == 0) {
          ++i;
          words += '-';
        } else {
          words += line[i];
        }
      }
      std::istringstream in(words);
      for (std::string word; in >> word;) {
        auto start = word.find_first_not_of('"');
        if (start == std::string::npos || word[start] != '-') continue;
        auto name = word.substr(start + 1);
        while (!name.empty() && (name.back() == '"' || name.back() == ',')) name.pop_back();
        names.insert(name);
      }
    }
    item = line == ".TP";
  }
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Program {
  std::string name;
  Names unlisted;  // options the help text does not list
};

}  // namespace

TEST(ManPages, DescribeEveryOptionOfTheHelp) {
  for (const Program& program : {Program{"rux-dali", {"h", "help"}}, Program{"rux-dali-sim", {}}}) {
    auto help = testkit::RunProcess({testkit::BinaryPath(program.name), "-h"});
    ASSERT_EQ(help.status, 0) << program.name;
    Names expected = helpOptions(help.out);
    ASSERT_GT(expected.size(), 5u) << program.name << ": " << help.out;
    expected.insert(program.unlisted.begin(), program.unlisted.end());
    std::string page = readFile(testkit::BinaryPath("debian-doc/" + program.name + ".1"));
    ASSERT_NE(page.find(".TH "), std::string::npos) << program.name;
    EXPECT_EQ(manOptions(page), expected) << program.name;
  }
}
