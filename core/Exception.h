#pragma once

#include <exception>
#include <string>
#include <utility>

// The one failure type of the whole program: it carries only a message text, which every
// layer, the command line and the window show unchanged.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};
