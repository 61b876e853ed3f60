/* Compile-time checks shared by both include orders, valid C and C++. */
#define KAVOMAD2_CHECK(name, cond) typedef char kavomad2_check_##name[(cond) ? 1 : -1]

KAVOMAD2_CHECK(no_memory, KAVOMAD2_STATUS_NO_MEMORY == 0x400);
KAVOMAD2_CHECK(bad_scalefactor, STATUS_BAD_SCALEFACTOR == 0x200);
KAVOMAD2_CHECK(ok, STATUS_OK == 0);
/* the Windows code of the same spelling is untouched */
KAVOMAD2_CHECK(windows_no_memory, STATUS_NO_MEMORY == 0xC0000017);

int main(void) {
    decode_io io;
    io.status = STATUS_OK;
    return io.status;
}
