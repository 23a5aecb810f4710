// Reading and writing a markup document's file, and values kept in base64.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/markup/markupdoc.h"
#include "common/markup/markupformat.h"

bool CMarkupDoc::ReadDocFile(const char* path, std::string& document, std::string& error, int& flags) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        error = std::strerror(path ? errno : ENOENT);
        return false;
    }
    // A folder opens on Linux; its first read says what it is.
    std::fgetc(file);
    long end = -1;
    if (!std::ferror(file) && std::fseek(file, 0, SEEK_END) == 0)
        end = std::ftell(file);
    if (end < 0 || end > INT_MAX || std::fseek(file, 0, SEEK_SET) != 0) {
        // Element offsets are 32-bit: larger files are refused.
        error = std::strerror(end > INT_MAX ? EFBIG : errno);
        std::fclose(file);
        return false;
    }
    document.clear();
    if (end > 0) {
        document.resize(size_t(end));
        document.resize(std::fread(&document[0], 1, size_t(end), file));
    }
    std::fclose(file);
    error = MarkupFormat("%s%d bytes", "", int(document.size()));
    return true;
}

bool CMarkupDoc::WriteDocFile(const char* path, const std::string& document, std::string& error, int& flags) {
    std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) {
        error = std::strerror(path ? errno : ENOENT);
        return false;
    }
    bool written = document.empty() || std::fwrite(document.data(), document.size(), 1, file) == 1;
    int saved = errno;
    // A write the buffer held back can still fail when the file is closed.
    if (std::fclose(file) != 0 && written) {
        written = false;
        saved = errno;
    }
    error = written ? MarkupFormat("%s%d bytes", "", int(document.size())) : std::string(std::strerror(saved));
    return written;
}

bool CMarkupDoc::LoadFile(const char* path) {
    if (!ReadDocFile(path, m_strDoc, m_strError, m_nDocFlags))
        return false;
    return ParseDocument();
}

bool CMarkupDoc::SaveFile(const char* path) {
    return WriteDocFile(path, m_strDoc, m_strError, m_nDocFlags);
}

namespace {

// Decodes a base64 value; the bytes up to the first zero byte among those
// decoded are the result.
std::string DecodeValue(const CMarkupDoc::CBase64Coder& coder, const std::string& value) {
    if (value.empty())
        return std::string();
    std::vector<uint8_t> block(value.size() + 1);
    const int count = coder.Decode(value.c_str(), block.data(), block.size());
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(block.data(), 0, size_t(count)));
    return std::string(reinterpret_cast<const char*>(block.data()), end ? size_t(end - block.data()) : size_t(count));
}

// Encodes the NUL-terminated data in place in a block large enough for it.
std::string EncodeValue(const char* data) {
    const size_t length = data ? std::strlen(data) : 0;
    std::vector<char> block(Base64CoderBase::EncodedSize(length));
    if (length)
        std::memcpy(block.data(), data, length);
    block[length] = 0;
    Base64CoderBase::EncodeInPlace(block.data(), block.size());
    return block.data();
}

}  // namespace

std::string CMarkupDoc::GetDataDecoded() const {
    return DecodeValue(m_coder, GetData());
}

std::string CMarkupDoc::GetAttribDecoded(const char* name) const {
    return DecodeValue(m_coder, GetAttribValue(name));
}

bool CMarkupDoc::InsertElemEncoded(const char* name, const char* data) {
    return InsertElem(name, EncodeValue(data).c_str(), 0);
}

bool CMarkupDoc::SetAttribEncoded(const char* name, const char* data) {
    return SetAttribValue(name, EncodeValue(data).c_str());
}

bool CMarkupDoc::SetDataEncoded(const char* data, int flags) {
    return SetDataText(EncodeValue(data).c_str(), flags);
}
