#pragma once

#include <string_view>

namespace trokit {

// The two-letter ISO 3166-1 code of a three-letter one ("USA" -> "US"); nullptr when unknown.
const char* CountryAlpha2(std::string_view alpha3);

}  // namespace trokit
