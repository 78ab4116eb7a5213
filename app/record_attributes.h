// A capture's JSON record as the attributes of its HDF5 file: every key with
// its name and type (a nested object's keys as "object.key"), so the file
// carries what the record says and a reader of either finds the same.
#ifndef VELLOBRIN_APP_RECORD_ATTRIBUTES_H
#define VELLOBRIN_APP_RECORD_ATTRIBUTES_H

#include "export/hdf5_attribute.h"

#include <string>
#include <vector>

// Reads a JSON object of numbers, strings, booleans, nulls, lists of one
// kind of those, and objects of them. skip names top-level keys left out
// (with what they hold). False, with why, when the text is not such an object.
bool RecordAttributes(const std::string& json, const std::vector<std::string>& skip,
                      std::vector<Hdf5Attribute>* out, std::string* why);

// The attributes as a JSON object again, nested objects rebuilt from their
// dotted names, in their order: the record of a converted file.
std::string AttributesJson(const std::vector<Hdf5Attribute>& attributes);

#endif
