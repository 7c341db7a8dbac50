#pragma once
#include <string>
namespace brenlow {
std::string ShownFileName(const std::string& bytes);
}
