// How the library's streams buffer; what they are is in streams.hpp.
#include "streams.hpp"

#include <algorithm>
#include <climits>

namespace {
using traits = std::char_traits<char>;
const std::streampos no_position = std::streampos(std::streamoff(-1));
}

// Moves the put pointer count bytes forward from where it is; pbump takes
// an int, and a buffer may be larger.
static void advance(std::streambuf &buffer, void (std::streambuf::*pbump)(int),
                    std::size_t count)
{
    while (count > 0) {
        const int step = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
        (buffer.*pbump)(step);
        count -= static_cast<std::size_t>(step);
    }
}

memory_source::memory_source(const unsigned char *begin, std::size_t size)
{
    // The get area is only ever read: a byte pushed back is the byte that
    // was there (sungetc), never a new one.
    char *first = const_cast<char *>(reinterpret_cast<const char *>(begin));
    setg(first, first, first + size);
}

memory_dest::memory_dest(unsigned char *begin, std::size_t capacity)
{
    char *first = reinterpret_cast<char *>(begin);
    setp(first, first + capacity);
}

std::size_t memory_dest::written() const
{
    return std::max(furthest_, static_cast<std::size_t>(pptr() - pbase()));
}

std::streambuf::pos_type memory_dest::seekoff(off_type offset, std::ios_base::seekdir way,
                                              std::ios_base::openmode which)
{
    if (way == std::ios_base::cur)
        offset += pptr() - pbase();
    else if (way == std::ios_base::end)
        offset += static_cast<off_type>(written());
    return seekpos(pos_type(offset), which);
}

std::streambuf::pos_type memory_dest::seekpos(pos_type position, std::ios_base::openmode which)
{
    const off_type target = off_type(position);
    furthest_ = written();
    if (!(which & std::ios_base::out) || target < 0 ||
        static_cast<std::size_t>(target) > furthest_)
        return no_position;
    char *first = pbase();
    char *last = epptr();
    setp(first, last);
    advance(*this, &memory_dest::pbump, static_cast<std::size_t>(target));
    return position;
}

reader_source::reader_source(const kestrove_reader &reader, char *buffer, std::size_t size)
    : reader_(reader), buffer_(buffer), size_(std::min<std::size_t>(size, LONG_MAX))
{
    setg(buffer_, buffer_, buffer_);
}

std::streambuf::int_type reader_source::underflow()
{
    if (gptr() < egptr())
        return traits::to_int_type(*gptr());
    const long count =
        reader_.read(reader_.context, reinterpret_cast<unsigned char *>(buffer_), size_);
    // A read error ends the input, as it does a file's: the conversion
    // fails with result_read where it needed the byte.
    if (count <= 0 || static_cast<std::size_t>(count) > size_)
        return traits::eof();
    setg(buffer_, buffer_, buffer_ + count);
    return traits::to_int_type(*gptr());
}

writer_dest::writer_dest(const kestrove_writer &writer, char *buffer, std::size_t size)
    : writer_(writer)
{
    setp(buffer, buffer + size);
}

bool writer_dest::flush()
{
    const std::size_t count = static_cast<std::size_t>(pptr() - pbase());
    if (count > 0 && !failed_) {
        failed_ = writer_.write(writer_.context, reinterpret_cast<unsigned char *>(pbase()),
                                count) < 0;
        start_ += static_cast<long long>(count);
    }
    setp(pbase(), epptr());
    return !failed_;
}

std::streambuf::int_type writer_dest::overflow(int_type byte)
{
    if (!flush())
        return traits::eof();
    if (traits::eq_int_type(byte, traits::eof()))
        return traits::not_eof(byte);
    return sputc(traits::to_char_type(byte));
}

int writer_dest::sync()
{
    return flush() ? 0 : -1;
}

std::streambuf::pos_type writer_dest::seekoff(off_type offset, std::ios_base::seekdir way,
                                              std::ios_base::openmode which)
{
    // Without a seek the output is a pipe: no position can be taken, as
    // none can on a pipe, so the conversion fails where a track begins.
    if (!writer_.seek || !(which & std::ios_base::out) || way == std::ios_base::end)
        return no_position;
    if (way == std::ios_base::cur)
        offset += start_ + (pptr() - pbase());
    if (way == std::ios_base::cur && offset == start_ + (pptr() - pbase()))
        return pos_type(offset);
    return seekpos(pos_type(offset), which);
}

std::streambuf::pos_type writer_dest::seekpos(pos_type position, std::ios_base::openmode which)
{
    const long long target = off_type(position);
    if (!writer_.seek || !(which & std::ios_base::out) || target < 0 || !flush())
        return no_position;
    if (writer_.seek(writer_.context, target) < 0) {
        failed_ = true;
        return no_position;
    }
    start_ = target;
    return position;
}
