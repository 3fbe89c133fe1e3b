// The baseline of the start-up benchmark: a C++ program that links nothing but the C++ runtime.
#include <string>

int main(int argc, char**) {
  std::string text(static_cast<std::size_t>(argc), 'x');
  return text.size() > 100 ? 1 : 0;
}
