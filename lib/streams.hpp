// The streams the library's calls hand to the conversion (smf/chunks.hpp):
// std::streambufs over the caller's memory and over the caller's callbacks.
//
// The conversion reads and writes one byte at a time through the streams'
// inline buffer operations; these streams give it whole buffers, so that a
// byte costs the same here as through a file.  Each is a stream of one
// call, over memory that the call owns for its length.
#pragma once

#include "kestrove.h"

#include <cstddef>
#include <streambuf>

// Reads the bytes [begin, end): the whole input is the get area.  A byte
// can be pushed back anywhere after begin.
class memory_source : public std::streambuf {
public:
    memory_source(const unsigned char *begin, std::size_t size);
};

// Writes into [begin, begin + capacity): the whole output is the put area,
// so a full buffer is a failed write (result_write, as a full device).  The
// position can be taken and moved anywhere up to the furthest byte
// written.
class memory_dest : public std::streambuf {
public:
    memory_dest(unsigned char *begin, std::size_t capacity);
    // The bytes written: up to the furthest position ever reached.
    std::size_t written() const;

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    std::size_t furthest_ = 0;
};

// Reads through the caller's read callback, size bytes at a time into
// buffer.  A byte can be pushed back within the buffer last read.
class reader_source : public std::streambuf {
public:
    reader_source(const kestrove_reader &reader, char *buffer, std::size_t size);

protected:
    int_type underflow() override;

private:
    const kestrove_reader &reader_;
    char *buffer_;
    std::size_t size_;
};

// Writes through the caller's write and seek callbacks, buffered in
// buffer.  Positions count from where the output was when it was handed
// over.  flush() writes what is buffered; a failed write is kept, so that
// the conversion sees it at its next byte or at the end.
class writer_dest : public std::streambuf {
public:
    writer_dest(const kestrove_writer &writer, char *buffer, std::size_t size);
    // Writes what is buffered.  Returns false where any write has failed.
    bool flush();

protected:
    int_type overflow(int_type byte) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    const kestrove_writer &writer_;
    long long start_ = 0; // the position of the buffer's first byte
    bool failed_ = false;
};
