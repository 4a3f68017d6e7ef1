/*
 * Builds the text of a BadInput, adding the line number only when it is positive.
 */
#include "program/bad_input.h"

namespace wshost::program {

BadInput badInputAt(const std::string& file, int line, const std::string& message) {
  std::string where = file;
  if (line > 0) where += ":" + std::to_string(line);
  return BadInput(where + ": " + message);
}

}  // namespace wshost::program
