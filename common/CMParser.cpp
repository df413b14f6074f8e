#include "CMParser.h"
// Placeholder until the codec lands.
void CMParser::getKeyValues(std::string, PropertyMap&) {}
