#pragma once

#include <stdexcept>
#include <string>

namespace tarvelo {

// Base of the exceptions the program raises on purpose: failed construction of
// a platform service and rejected number texts. Plain C++ so that code without
// Qt (the ICMP engine) can raise it too.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a number of the kind asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace tarvelo
