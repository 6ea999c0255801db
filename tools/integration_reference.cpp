// Writes the integrator's reference of the integration library as the README shows it, from the
// code itself: every export of the C header with its arguments and the header's notes, the
// applicant record's fields, and every named result code and text of the exports. The README's
// section is this program's output, so the two cannot drift (its test compares them).

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs of white space as one blank, none at the ends.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A table cell: the pipe would end the cell.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// The text between `open` and the next `close` from `at`, `at` moved past it; false when none.
bool Between(const std::string& text, std::size_t& at, const std::string& open, const std::string& close,
             std::string& inside) {
  const std::size_t from = text.find(open, at);
  if (from == std::string::npos) return false;
  const std::size_t to = text.find(close, from + open.size());
  if (to == std::string::npos) return false;
  inside = text.substr(from + open.size(), to - from - open.size());
  at = to + close.size();
  return true;
}

// The comment without the star that opens each of its further lines.
std::string Note(const std::string& comment) {
  std::string out;
  std::istringstream lines(comment);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '*') line = line.substr(first + 1);
    out += line + "\n";
  }
  return Squeezed(out);
}

// The exports of the header, each with the note of the comment that opens its group (only on the
// first export after the comment).
void WriteExports(const std::string& header) {
  std::printf("| export | arguments | notes |\n|---|---|---|\n");
  const std::string exported = "QVI_EXPORT int32_t ";
  std::string note;
  std::size_t at = 0;
  while (true) {
    const std::size_t comment = header.find("/*", at);
    const std::size_t declaration = header.find(exported, at);
    if (declaration == std::string::npos) break;
    std::string inside;
    if (comment < declaration) {
      Between(header, at, "/*", "*/", inside);
      note = Note(inside);
      continue;
    }
    at = declaration + exported.size();
    const std::size_t open = header.find('(', at);
    const std::size_t close = header.find(");", open);
    const std::string name = Squeezed(header.substr(at, open - at));
    const std::string arguments = Squeezed(header.substr(open + 1, close - open - 1));
    at = close + 2;
    std::printf("| `%s` | `%s` | %s |\n", name.c_str(), Cell(arguments).c_str(), Cell(note).c_str());
    note.clear();
  }
}

// The lines of `text` that start (after blanks) with `start`, from just past it.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, start.size(), start) == 0)
      found.push_back(line.substr(first + start.size()));
  }
  return found;
}

void WriteApplicantRecord(const std::string& header) {
  for (const std::string& size : LinesStartingWith(header, "static constexpr std::size_t Size = "))
    std::printf("%s bytes:\n\n", size.substr(0, size.find(';')).c_str());
  std::printf("| field | offset | width |\n|---|---|---|\n");
  for (const std::string& line : LinesStartingWith(header, "static constexpr RecordField ")) {
    const std::size_t brace = line.find('{');
    const std::size_t comma = line.find(", ", brace);
    const std::size_t end = line.find('}', comma);
    std::printf("| %s | %s | %s |\n", line.substr(0, brace).c_str(), line.substr(brace + 1, comma - brace - 1).c_str(),
                line.substr(comma + 2, end - comma - 2).c_str());
  }
}

// The pieces of the string literals from `at` to the next ';', joined.
std::string Literal(const std::string& text, std::size_t at) {
  std::string joined;
  const std::size_t end = text.find(';', at);
  for (std::size_t quote = text.find('"', at); quote < end; quote = text.find('"', quote + 1)) {
    std::size_t close = quote + 1;
    while (text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    joined += text.substr(quote + 1, close - quote - 1);
    quote = close;
  }
  return joined;
}

// The codes of the enums and the texts, a code beside the text of the same name (kName and
// kTextName); texts of no code of their own follow.
void WriteCodes(const std::vector<std::string>& headers) {
  std::vector<std::pair<std::string, std::string>> codes;
  std::vector<std::pair<std::string, std::string>> texts;
  std::map<std::string, std::string> textOf;
  const std::string textStart = "inline constexpr const char* ";
  for (const std::string& source : headers) {
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
      // An enumerator: "  kName = -60001,".
      const std::size_t first = line.find_first_not_of(' ');
      const std::size_t equals = line.find(" = ");
      if (first == 2 && line.compare(2, 1, "k") == 0 && equals != std::string::npos && line.back() == ',' &&
          line.find_first_not_of("-0123456789", equals + 3) == line.size() - 1)
        codes.emplace_back(line.substr(2, equals - 2), line.substr(equals + 3, line.size() - equals - 4));
    }
    for (std::size_t at = source.find(textStart + "kText"); at != std::string::npos;
         at = source.find(textStart + "kText", at + 1)) {
      const std::size_t name = at + textStart.size();
      const std::string key = source.substr(name, source.find(' ', name) - name);
      const std::string said = Literal(source, name);
      texts.emplace_back(key, said);
      textOf[key] = said;
    }
  }
  std::printf("| code | name | text |\n|---|---|---|\n");
  std::map<std::string, bool> shown;
  for (const auto& [name, number] : codes) {
    const std::string textName = "kText" + name.substr(1);
    const auto found = textOf.find(textName);
    std::string said;
    if (found != textOf.end()) {
      said = "\"" + found->second + "\"";
      shown[textName] = true;
    }
    std::printf("| %s | %s | %s |\n", number.c_str(), name.c_str(), Cell(said).c_str());
  }
  for (const auto& [name, said] : texts)
    if (!shown[name]) std::printf("| | %s | %s |\n", name.c_str(), Cell("\"" + said + "\"").c_str());
}

int Usage(std::FILE* stream, const char* program) {
  std::fprintf(stream, "usage: %s <source folder>\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    Usage(stdout, argv[0]);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') return Usage(stderr, argv[0]);
  const std::string root = argv[1];
  try {
    const std::string header = ReadFile(root + "/integration/QVIntegrationDLL.h");
    const std::string record = ReadFile(root + "/integration/ApplicantRecord.h");
    const std::vector<std::string> codes = {ReadFile(root + "/integration/ExportCodes.h"),
                                            ReadFile(root + "/integration/HostExchangeCodes.h")};
    std::printf("<!-- integration reference: written by tools/integration_reference -->\n\n");
    std::printf("#### Exports\n\n");
    WriteExports(header);
    std::printf("\n#### The applicant record\n\n");
    WriteApplicantRecord(record);
    std::printf("\n#### Result codes and texts\n\n");
    WriteCodes(codes);
    std::printf("\n<!-- end of the integration reference -->\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
