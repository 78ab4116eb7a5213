// One attribute of a capture's HDF5 file: a name and a value of one of the
// kinds a JSON record holds, so every key of the record keeps its type.
#ifndef VELLOBRIN_EXPORT_HDF5_ATTRIBUTE_H
#define VELLOBRIN_EXPORT_HDF5_ATTRIBUTE_H

#include <cstdint>
#include <string>
#include <vector>

struct Hdf5Attribute {
    // In the file: 64-bit integers, 64-bit floats, variable-length UTF-8
    // strings, the enum h5py reads as a bool, and an empty dataspace for null;
    // lists are one-dimensional.
    enum class Kind { kInteger, kNumber, kText, kBool, kNull, kIntegers, kNumbers, kTexts };

    std::string name;
    Kind kind = Kind::kNull;
    int64_t integer = 0;
    double number = 0.0;
    bool flag = false;
    std::string text;
    std::vector<int64_t> integers;
    std::vector<double> numbers;
    std::vector<std::string> texts;

    static Hdf5Attribute Integer(std::string name, int64_t value) {
        Hdf5Attribute a;
        a.name = std::move(name);
        a.kind = Kind::kInteger;
        a.integer = value;
        return a;
    }
    static Hdf5Attribute Text(std::string name, std::string value) {
        Hdf5Attribute a;
        a.name = std::move(name);
        a.kind = Kind::kText;
        a.text = std::move(value);
        return a;
    }
};

// The attribute of that name, or nullptr.
inline const Hdf5Attribute* FindAttribute(const std::vector<Hdf5Attribute>& attributes,
                                          const std::string& name) {
    for (const Hdf5Attribute& a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

// What the file's root says of its layout; a reader refuses another name and
// a version it does not know.
inline constexpr const char* kHdf5LayoutName = "vellobrin-capture-hdf5";
inline constexpr int64_t kHdf5LayoutVersion = 1;
inline constexpr const char* kHdf5Dataset = "samples";

#endif
