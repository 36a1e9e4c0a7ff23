// Checks that standard input holds one outcome object of `zelk --json` for a
// run that exited with the status given as the argument: well-formed JSON
// with "code", "result", "variables", "error" and "printed" (the lines of
// print(), texts), where "error" is null and "code" a number exactly when the
// status is 0. Prints what is wrong and exits
// with 1, or exits with 0 when all holds.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

int Fail(const std::string& why) {
  std::cout << why << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: json_check EXIT_STATUS < OUTPUT");
  int status = std::atoi(argv[1]);
  std::string text(std::istreambuf_iterator<char>(std::cin), {});
  if (text.empty() || text.back() != '\n') return Fail("the output does not end with a newline");

  nlohmann::json outcome;
  try {
    outcome = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return Fail(std::string("not JSON: ") + error.what());
  }
  if (!outcome.is_object()) return Fail("not a JSON object");
  for (const char* key : {"code", "result", "variables", "error", "printed"}) {
    if (!outcome.contains(key)) return Fail(std::string("no \"") + key + "\"");
  }
  if (outcome.size() != 5) return Fail("keys beyond code, result, variables, error and printed");
  if (!outcome["printed"].is_array()) return Fail("\"printed\" is not an array");
  for (const auto& line : outcome["printed"]) {
    if (!line.is_string()) return Fail("a printed line is not a text");
  }
  if (!outcome["variables"].is_array()) return Fail("\"variables\" is not an array");
  if (!outcome["result"].is_object() || !outcome["result"].contains("kind")) {
    return Fail("\"result\" is not a value");
  }
  bool normal = status == 0;
  if (normal != outcome["error"].is_null()) return Fail("\"error\" does not match the exit status");
  if (normal != outcome["code"].is_number_integer()) {
    return Fail("\"code\" does not match the exit status");
  }
  // A script error names its token; one inside user functions may carry a
  // trace, every frame with its function, token, position, line and column.
  const nlohmann::json& error = outcome["error"];
  if (error.is_object() && error.value("type", "") == "script") {
    for (const char* key : {"message", "token", "position", "line"}) {
      if (!error.contains(key)) return Fail(std::string("script error without \"") + key + "\"");
    }
    if (error.contains("trace")) {
      if (!error["trace"].is_array() || error["trace"].empty()) return Fail("empty \"trace\"");
      for (const nlohmann::json& frame : error["trace"]) {
        for (const char* key : {"function", "token", "position", "line", "column"}) {
          if (!frame.contains(key)) return Fail(std::string("trace frame without \"") + key + "\"");
        }
        if (!frame["column"].is_number_integer() || frame["column"].get<int>() < 1) {
          return Fail("trace frame column is not a 1-based number");
        }
      }
    }
  }
  return 0;
}
