// Writes the seed corpora of the harnesses:
//   fuzz_corpus IMAGE_DIR CONSOLE_DIR STATE_DIR [DEBUGINFO_DIR EXPRESSION_DIR [DAP_DIR]]
// or the deep inputs that the regression replay runs besides the committed
// ones (too large to commit: a million-deep array, 160 000 fields, 4 MB keys):
//   fuzz_corpus --deep DAP_DIR DEBUGINFO_DIR CONSOLE_DIR
// Image seeds are images for every board (and a few that the loader
// refuses), each followed by a tail of steering bytes for the run; console
// seeds are scripts that touch every command; state seeds are snapshots of
// the state harness's machines (a byte naming the machine, then the state).
// Debug-info seeds are small files written by hand (the build adds the ones
// ld65 writes for real programs); expression seeds are conditions, good and
// bad; DAP seeds are a client's sessions, framed, touching every request,
// with fields of the wrong type and nesting at the limit and past it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "StateMachines.h"

namespace {

// Deterministic steering bytes; the loader ignores anything after the CHR data.
std::vector<uint8_t> withTail(std::vector<uint8_t> bytes, uint32_t seed) {
    // FuzzedDataProvider takes its numbers from the end of the input, so the last bytes pushed
    // here steer the first frame. A frame draws at least four bytes (pad, action, two flags), so
    // 30 frames need 120 or more. Actions with operands and frames with sound draw more, and those
    // draws run on into the image's own last bytes.
    for (int i = 0; i < 120; ++i) {
        // The three shifts are a xorshift step, which maps zero to zero, so a seed of 0 would give
        // a tail of zeros; callers pass 1 to 8. The type must stay unsigned and 32 bits wide for
        // the shifts to drop high bits and fill with zeros. From seed 1 the state goes 0x2001,
        // 0x2001, 0x42021, and the first byte pushed is 0x21.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bytes.push_back(static_cast<uint8_t>(seed));
    }
    return bytes;
}

// Each array element is one seed; literals without a comma between them join into one script. The
// console harness rewrites some lines before they run. A `loadrom` argument is hashed to pick a
// file: a to f have character codes 97 to 102, which modulo the 13 names give 6 to 11, so that
// script goes from badmagic.nes through to missing.nes. `step 1000001` becomes `step 1000`, while
// `randomize 99999999999` exceeds INT_MAX and passes unchanged. Keep scripts within 48 lines,
// because the harness reads no further.
const char* const scripts[] = {
    "help\ncheats\ngetmem 0x2002\nsetmem 0x10 300\ngetmem 010\ngetmem 0x12345\nRESET\npoweron\n",
    "cheat 0xE000 0xEA\ncheat 0x2002 0x80\ncheats\nrmcheat 0xE000\nrmcheat 0x10\nrmcheat zz\ncheat 1\ncheat x 2\n",
    "ggcheat SXIOPO\nggcheat YEUZUGAA\nggcheat aeuzug\nggcheat BAD\nggcheat\ncheats\n",
    "speed 2\nspeed 0.1\nspeed 19.99\nspeed 25\nspeed 0x1p-3\nspeed nan\nspeed inf\nspeed 1e999\nspeed -3\nspeed 0\nspeed\n",
    "volume 3\nvolume -1\nvolume 1e308\nvolume 0x1p-1074\nvolume x\nvolume 0.5\n",
    "randomize 8\nrandomize -5\nrandomize\nrandomize 1 2\nrandomize x\nrandomize 99999999999\n",
    "loadrom mmc3.nes\nreset\nloadrom truncated.nes\nloadrom two  words.nes\npower\npause\npause\n",
    "loadrom a\nloadrom b\nloadrom c\nloadrom d\nloadrom e\nreset\nloadrom f\nreset\n",
    "setmem 0x4014 2\nsetmem 0x2000 0x80\nsetmem 0x2001 0x1e\nsetmem 0x8000 0x80\nsetmem 0x4015 0x1f\n"
    "setmem 0x4010 0x8f\nsetmem 0x4017 0\nsetmem 0xe001 1\nsetmem 0x2006 0x3f\nsetmem 0x2007 0x0f\n",
    "getmem 0x4015\ngetmem 0x4016\ngetmem 0x2004\ngetmem 0x2007\ngetmem 0x6000\ngetmem 0xFFFC\n",
    // The commands added since the first release, each with good and bad arguments.
    "save\nsave 3\nsave 9\nsave 10\nsave 0b1\nsave 09\nsave 1.5\nsave -1\nsave 1 2\nload\nload 3\nload 7\nload x\n",
    "slot 5\nslot 0x3\nslot 012\nslot\nslot 1 2\nsave\nload\nslot 99999999999\n",
    "rewind 1\nrewind 010\nrewind 0x3C\nrewind 0\nrewind -1\nrewind\nrewind 1e3\nrewind 99999999999\n",
    "rewindbuf 1\nrewindbuf 0\nrewind 5\nrewindbuf 0x3C\nrewindbuf 601\nrewindbuf 07\nrewindbuf x\nrewindbuf\n",
    "break 0x8000\nbreak 0xC000\nbreak 0\nbreak 0x\nbreak 1e309\nbreak 0x10000\nbreak\nbreaks\nrmbreak 0x8000\n",
    "break 0x8000\ndisable 0x8000\nbreaks\nenable 0x8000\ndisable 0x8001\nenable 0x\ndisable\nenable 1 2\n",
    "watch 0x10\nwatch 0x2002 r\nwatch 0x4016 rw\nwatch 0x10 q\nwatch\nrmwatch 0x10\nrmwatch 0x99\nbreaks\n",
    "step\nstep 5\nstep 0x100\nstep 0\nstep 1000001\nstep x\nregs\nregs 1\n",
    "disasm\ndisasm 0x8000\ndisasm 0x8000 24\ndisasm 0x8000 25\ndump 0\ndump 0x2000 128\ndump 0x2000 129\ndump\n",
    "whowrote 0x10\ngoto\nsetmem 0x10 1\nwhowrote 0x10\ngoto\ngoto\nwhowrote\nwhowrote 0x1g\n",
};

// Every kind of record and field, a banked layout, macro and C lines,
// scopes, cheap locals, imports; then a few that are refused.
const char* const debugInfos[] = {
    "version\tmajor=2,minor=0\n"
    "info\tcsym=1,file=2,lib=1,line=5,mod=2,scope=3,seg=5,span=6,sym=6,type=1\n"
    "file\tid=0,name=\"src/main.s\",size=120,mtime=0x6B219E43,mod=0\n"
    "file\tid=1,name=\"/abs/lib.c\",size=50,mtime=0x1,mod=0+1\n"
    "lib\tid=0,name=\"game.lib\"\n"
    "line\tid=0,file=0,line=3,span=0\n"
    "line\tid=1,file=0,line=4,type=2,count=1,span=1+2\n"
    "line\tid=2,file=0,line=9,span=3+5\n"
    "line\tid=3,file=1,line=7,type=1,span=4\n"
    "line\tid=4,file=0,line=10,type=3,count=2,span=2\n"
    "mod\tid=0,name=\"main.o\",file=0\n"
    "mod\tid=1,name=\"lib.o\",file=1,lib=0\n"
    "seg\tid=0,name=\"BANK0\",start=0x008000,size=0x0010,addrsize=absolute,type=ro,oname=\"game.nes\",ooffs=16\n"
    "seg\tid=1,name=\"BANK1\",start=0x008000,size=0x0010,addrsize=absolute,type=ro,oname=\"game.nes\",ooffs=16400\n"
    "seg\tid=2,name=\"ZEROPAGE\",start=0x000000,size=0x0004,addrsize=zeropage,type=rw\n"
    "seg\tid=3,name=\"HEADER\",start=0x000000,size=0x0010,addrsize=absolute,type=ro,oname=\"game.nes\",ooffs=0\n"
    "seg\tid=4,name=\"CHARS\",start=0x000000,size=0x2000,addrsize=absolute,type=rw,oname=\"game.chr\",ooffs=0\n"
    "span\tid=0,seg=0,start=0,size=3,type=0\n"
    "span\tid=1,seg=0,start=3,size=2\n"
    "span\tid=2,seg=0,start=5,size=2\n"
    "span\tid=3,seg=1,start=0,size=4\n"
    "span\tid=4,seg=1,start=4,size=1\n"
    "span\tid=5,seg=2,start=0,size=1\n"
    "scope\tid=0,name=\"\",mod=0,size=16,span=0+3\n"
    "scope\tid=1,name=\"move\",mod=0,type=scope,size=7,parent=0,sym=0,span=0+1+2\n"
    "scope\tid=2,name=\"Point\",mod=1,type=struct,size=2,parent=0\n"
    "sym\tid=0,name=\"move\",addrsize=absolute,size=7,scope=0,def=0,ref=1+2,val=0x8000,seg=0,type=lab\n"
    "sym\tid=1,name=\"@loop\",addrsize=absolute,parent=0,def=1,val=0x8003,seg=0,type=lab\n"
    "sym\tid=2,name=\"ship_x\",addrsize=zeropage,size=1,scope=0,def=2,val=0x0,seg=2,type=lab\n"
    "sym\tid=3,name=\"SPEED\",addrsize=zeropage,scope=1,def=2,val=0x2,type=equ\n"
    "sym\tid=4,name=\"ship_x\",addrsize=zeropage,scope=2,def=3,type=imp,exp=2\n"
    "sym\tid=5,name=\"NEG\",addrsize=long,scope=0,def=3,val=0xFFFFFFFF,type=equ\n"
    "csym\tid=0,name=\"f\",scope=1,type=0,sc=auto,offs=-2\n"
    "type\tid=0,val=\"800420\"\n",
    // a record with the most fields a record may have, most unknown
    "version\tmajor=2,minor=0\ninfo\tspan=1,seg=1\nseg\tid=0,name=\"CODE\",start=0x8000,size=4,type=ro\n"
    "span\tid=0,seg=0,start=0,size=4,a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10,k=11,l=12,m=13,n=14,o=15,p=16,q=17,r=18,"
    "s=19,t=20,u=21,v=22,w=23,x=24,y=25,z=26,aa=1,ab=2,ac=3,ad=4,ae=5,af=6,ag=7,ah=8,ai=9,aj=10,ak=11,al=12,am=13,an=14,"
    "ao=15,ap=16,aq=17,ar=18,as=19,at=20,au=21,av=22,aw=23,ax=24,ay=25,az=26,ba=1,bb=2,bc=3,bd=4,be=5,bf=6,bg=7,bh=8\n",
    // refused: a reference to a segment that is not there, a cycle of scopes
    "version\tmajor=2,minor=0\ninfo\tspan=1,seg=0\nspan\tid=0,seg=3,start=0,size=1\n",
    "version\tmajor=2,minor=0\ninfo\tfile=1,scope=2,mod=1\nfile\tid=0,name=\"a.s\"\nmod\tid=0,name=\"a.o\",file=0\n"
    "scope\tid=0,name=\"a\",mod=0,parent=1\nscope\tid=1,name=\"b\",mod=0,parent=0\n",
    "version\tmajor=3,minor=0\n",
};

// The harness compiles the whole input as one condition, so these carry no trailing newline. The
// names must match those its symbol function resolves (ship_x, move_ship::speed, ::sp, big,
// PPUSTATUS) to get past the lookup; ship_z is not among them and exercises the unknown-symbol
// answer.
const char* const conditions[] = {
    "A == 0x10 && X < 4", "[ship_x] != 0 || !Z", "[ship_x + 1] >= 052", "(PC == 0xC000) && (SP > 0xF0)",
    "[[0x10] + Y] == big - 1", "::sp + move_ship::speed <= 0x100", "N && V && !(D || I) && C", "A - X - 1 < 0",
    "A == 1 &&", "A < X < 3", "[0x2002]", "$10", "08", "0x1g", "((((((((((1))))))))))", "[PPUSTATUS]", "ship_z",
};

// The length counts the bytes of the body alone, not the header or the blank line that ends it:
// framed("[1,2,3]") starts with "Content-Length: 7". The body is not checked, so text that is not
// JSON can still be sent in a correct frame, and the messages after it stay readable.
std::string framed(const std::string& json) { return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json; }

// Command and arguments are pasted in unescaped. Arguments must therefore already be JSON text,
// which also lets a caller send a value of the wrong type, such as "7" in place of an object.
std::string request(int seq, const std::string& command, const std::string& arguments = "{}") {
    return framed(R"({"seq":)" + std::to_string(seq) + R"(,"type":"request","command":")" + command +
                  R"(","arguments":)" + arguments + "}");
}

// The brackets always balance: nested(2, "x") gives [[x]], and depth 0 gives the inside alone.
// What a reader meets is thus depth and not a syntax error.
std::string nested(size_t depth, const std::string& inside = "") {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

// A client's sessions after the harness's own initialize and launch: every
// request the adapter answers, with good arguments and bad.
std::vector<std::string> dapSessions() {
    // Requests joined by + form one seed, and a comma starts the next. The harness feeds a seed in
    // 61-byte pieces, so messages arrive split across passes. It stops feeding once the adapter
    // calls quit, which is why disconnect and terminate stand last in theirs. For the nesting
    // seed, the message and its arguments object take two levels, so nested(30) reaches 32 and
    // nested(31) 33; in the third request two objects, the breakpoints array, 28 brackets and the
    // inner object make 32 again.
    return {
        request(3, "setBreakpoints", R"({"source":{"path":"main.s"},"breakpoints":[{"line":3},{"line":9,"condition":"A == 1","hitCondition":">= 2"}]})") +
            request(4, "setFunctionBreakpoints", R"({"breakpoints":[{"name":"move"},{"name":"0x8000","condition":"X < 3"}]})") +
            request(5, "setExceptionBreakpoints", R"({"filters":[]})") + request(6, "configurationDone") +
            request(7, "threads") + request(8, "pause", R"({"threadId":1})") +
            request(9, "stackTrace", R"({"threadId":1,"startFrame":0,"levels":20})") + request(10, "scopes", R"({"frameId":0})") +
            request(11, "variables", R"({"variablesReference":1})") + request(12, "variables", R"({"variablesReference":2})") +
            request(13, "continue", R"({"threadId":1})") + request(14, "stepIn", R"({"threadId":1})"),
        request(3, "setInstructionBreakpoints", R"({"breakpoints":[{"instructionReference":"0x8000","offset":2,"condition":"A == 0 && [0x10] < 3"}]})") +
            request(4, "configurationDone") + request(5, "next", R"({"threadId":1})") +
            request(6, "stepBack", R"({"threadId":1})") + request(7, "reverseContinue", R"({"threadId":1})") +
            request(8, "stackTrace", R"({"threadId":1})") + request(9, "stepOut", R"({"threadId":1})"),
        request(3, "readMemory", R"({"memoryReference":"0x1FF0","offset":4,"count":64})") +
            request(4, "writeMemory", R"({"memoryReference":"0x10","offset":1,"data":"AAEC"})") +
            request(5, "disassemble", R"({"memoryReference":"0x8000","instructionOffset":-4,"instructionCount":12,"resolveSymbols":true})") +
            request(6, "evaluate", R"({"expression":"dump 0 16","context":"repl"})") +
            request(7, "evaluate", R"({"expression":"A","context":"watch"})") +
            request(8, "dataBreakpointInfo", R"({"name":"0x0010"})") +
            request(9, "setDataBreakpoints", R"({"breakpoints":[{"dataId":"0x0010","accessType":"readWrite"},{"dataId":"0x2002","accessType":"read"}]})"),
        // the wrong types, then numbers at the edges, a session each so that
        // a fault in one does not hide the others
        request(3, "variables", R"({"variablesReference":"x"})") + request(4, "scopes", "7") + framed("[1,2,3]") +
            framed("not json") +
            request(5, "setBreakpoints", R"({"source":{"path":"main.s"},"breakpoints":[{"line":-1,"hitCondition":"% 0"},{"line":"267"},{"line":1e308},{"line":18446744073709551615},{"line":3,"condition":5}]})"),
        request(3, "readMemory", R"({"memoryReference":"0xFFFF","offset":9223372036854775807,"count":9223372036854775807})"),
        request(3, "writeMemory", R"({"memoryReference":"0x10","offset":-9223372036854775808,"data":"AA=="})"),
        request(3, "disassemble", R"({"memoryReference":"0x8000","offset":-9223372036854775808,"instructionOffset":9223372036854775807,"instructionCount":100000000})"),
        request(3, "setInstructionBreakpoints", R"({"breakpoints":[{"instructionReference":"0xFFFF","offset":9223372036854775807}]})"),
        request(3, "stackTrace", R"({"threadId":1,"startFrame":9223372036854775807,"levels":-9223372036854775808})"),
        // nesting at the limit (32 levels in all) and one past it
        request(3, "setBreakpoints", R"({"source":{"path":"a.s"},"breakpoints":)" + nested(30) + "}") +
            request(4, "setBreakpoints", R"({"source":{"path":"a.s"},"breakpoints":)" + nested(31) + "}") +
            request(5, "setDataBreakpoints", R"({"breakpoints":[)" + nested(28, R"({"dataId":"0x10"})") + "]}") +
            request(6, "threads") + request(7, "disconnect"),
        request(3, "terminate"),
        // the editor's changes and questions, good and bad
        request(3, "pause", R"({"threadId":1})") +
            request(4, "setVariable", R"({"variablesReference":1,"name":"A","value":"$12"})") +
            request(5, "setVariable", R"({"variablesReference":2,"name":"C","value":"2"})") +
            request(6, "setVariable", R"({"variablesReference":4,"name":"ship_x","value":"010"})") +
            request(7, "setExpression", R"({"expression":"[0x10]","value":"255"})") +
            request(8, "completions", R"({"text":"break sh","column":9})") +
            request(9, "completions", R"({"text":"x","column":9223372036854775807})") +
            request(10, "gotoTargets", R"({"source":{"path":"main.s"},"line":3})") +
            request(11, "goto", R"({"threadId":1,"targetId":32768})") +
            request(12, "goto", R"({"threadId":1,"targetId":-1})"),
    };
}

// A seed's file name is its position in the list, so inserting one in the middle renames all that
// follow. The first failure ends the run and leaves the files already written in place; an empty
// list succeeds.
bool writeAll(const std::string& dir, const std::vector<std::vector<uint8_t>>& seeds) {
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (!fuzz::writeFile(dir + "/seed" + std::to_string(i), seeds[i])) {
            std::perror((dir + "/seed" + std::to_string(i)).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// The copy goes by the string's length, so no terminator is added and a zero byte inside would be
// kept.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The inputs that found faults at full size, for the replay.
int writeDeep(const std::string& dapDir, const std::string& debugInfoDir, const std::string& consoleDir) {
    // Each of these seeds puts a plain threads request after the huge message, so the replay also
    // covers how the adapter goes on once it has dealt with the large one.
    std::vector<std::vector<uint8_t>> dap;
    // The million brackets stand where each of these commands expects its breakpoint list, so all
    // four handlers are tried with the same depth.
    for (const char* command : {"setBreakpoints", "setInstructionBreakpoints", "setFunctionBreakpoints", "setDataBreakpoints"})
        dap.push_back(bytesOf(request(3, command, R"({"source":{"path":"a.s"},"breakpoints":)" + nested(1000000) + "}") +
                              request(4, "threads")));
    // Here the array is the whole message body, so the depth is met without any request object
    // around it.
    dap.push_back(bytesOf(framed(nested(1000000)) + request(3, "threads")));
    // The size comes from one flat string of 1,048,576 characters, with no deep nesting.
    dap.push_back(bytesOf(request(3, "evaluate", R"({"expression":")" + std::string(1 << 20, 'q') + R"(","context":"repl"})") +
                          request(4, "threads")));

    // The info record announces one segment and one span. The segment is here, and each seed below
    // adds exactly one span line, so the counts agree and the oversized line is the unusual part.
    const std::string head = "version\tmajor=2,minor=0\ninfo\tspan=1,seg=1\nseg\tid=0,name=\"CODE\",start=0x8000,size=4,type=ro\n";
    std::string fields;
    // The number in each name makes all 160,000 keys different (k0 to k159999), so none repeats an
    // earlier one.
    for (int i = 0; i < 160000; ++i) fields += ",k" + std::to_string(i) + "=1";
    // The first seed has many short fields; the other two have a single key with no equals sign,
    // of 4,194,304 and 900,000 characters.
    std::vector<std::vector<uint8_t>> debugInfo = {
        bytesOf(head + "span\tid=0,seg=0,start=0,size=4" + fields + "\n"),
        bytesOf(head + "span\tid=0,seg=0,start=0,size=4," + std::string(4 << 20, 'k') + "\n"),
        bytesOf(head + "span\tid=0,seg=0,start=0,size=4," + std::string(900000, 'k') + "\n"),
    };
    // Scope 0 is the root and has no parent. With the 99,999 the loop adds, the total matches the
    // 100000 announced in the info record; change the two together.
    std::string chain = "version\tmajor=2,minor=0\ninfo\tfile=1,mod=1,scope=100000\nfile\tid=0,name=\"a.s\"\n"
                        "mod\tid=0,name=\"a.o\",file=0\nscope\tid=0,name=\"\",mod=0\n";
    // Each scope names the one before it as its parent, so the last, 99999, has 99,999 ancestors.
    // The loop starts at 1 because scope 0 has no predecessor to name.
    for (int i = 1; i < 100000; ++i)
        chain += "scope\tid=" + std::to_string(i) + ",name=\"s\",mod=0,type=scope,parent=" + std::to_string(i - 1) + "\n";
    debugInfo.push_back(bytesOf(chain));

    // Each seed is a single line that the console harness passes on unaltered: a number with about
    // a million leading zeros, a million open parentheses, and an unknown word of that length.
    const std::vector<std::vector<uint8_t>> console = {
        bytesOf("setmem 0x" + std::string(1 << 20, '0') + "10 1\n"),
        bytesOf("break 0x8000 if " + std::string(1 << 20, '(') + "\n"),
        bytesOf(std::string(1 << 20, 'x') + "\n"),
    };
    // The && chain stops at the first folder that fails, so later ones may be left unwritten; the
    // result is the process's exit code.
    return writeAll(dapDir, dap) && writeAll(debugInfoDir, debugInfo) && writeAll(consoleDir, console) ? 0 : 1;
}

// The count of arguments selects the work: 4, 6 or 7, program name included, write three, five or
// six corpora. The exit code is 0 on success, 1 when a seed cannot be made or written, and 2 for
// wrong usage.
int main(int argc, char** argv) {
    // This test has to come before the count check below, which refuses 5: outside --deep that
    // would be a debug-info folder without its expression folder.
    if (argc == 5 && std::strcmp(argv[1], "--deep") == 0) return writeDeep(argv[2], argv[3], argv[4]);
    if (argc != 4 && argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: fuzz_corpus IMAGE_DIR CONSOLE_DIR STATE_DIR [DEBUGINFO_DIR EXPRESSION_DIR [DAP_DIR]]\n"
                             "       fuzz_corpus --deep DAP_DIR DEBUGINFO_DIR CONSOLE_DIR\n");
        return 2;
    }
    using fuzz::image;
    // Each tail gets its own non-zero seed so that the runs are steered differently. The
    // unsupported board needs none, since the image harness returns before it draws any steering
    // bytes when the loader refuses the cartridge.
    std::vector<std::vector<uint8_t>> images = {
        withTail(image({0, 1, 1, 0x01}), 1),  // NROM-128, vertical
        withTail(image({0, 2, 0, 0x00}), 2),  // NROM-256, CHR RAM
        withTail(image({1, 4, 2, 0x02}), 3),
        withTail(image({1, 2, 0, 0x00}), 4),
        withTail(image({4, 4, 4, 0x00}), 5),
        withTail(image({4, 2, 0, 0x08}), 6),  // four-screen
        withTail(image({7, 4, 0, 0x00}), 7),
        withTail(image({0, 2, 0, 0x04}), 8),  // trainer
        image({2, 2, 0, 0x00}),               // unsupported board
    };
    // This image ends 100 bytes before its header says it should. It must not go through withTail:
    // the 120 bytes added there would fill the gap and make the file long enough again.
    std::vector<uint8_t> cut = image({4, 2, 1, 0x00});
    cut.resize(cut.size() - 100);
    images.push_back(cut);

    std::vector<std::vector<uint8_t>> lines;
    // The length is measured up to the terminator, which is left out, so a script cannot contain a
    // zero byte.
    for (const char* s : scripts) lines.emplace_back(s, s + std::string(s).size());

    fuzz::Scratch folder;
    std::vector<std::vector<uint8_t>> states;
    // The board index becomes the seed's first byte, and the state harness builds its machines in
    // the same stateBoards order. Reordering that list would make existing state seeds pick a
    // different machine.
    for (size_t board = 0; board < fuzz::stateBoards.size(); ++board) {
        std::unique_ptr<Machine> machine = fuzz::stateMachine(folder, board);
        // A board whose image is refused ends the program here, before any corpus has been
        // written.
        if (!machine) return 1;
        // Both rounds use the same machine, so the frames add up: stateMachine has already run 20,
        // and the snapshots are taken after 20 and 27. Four boards give eight seeds, with board 2
        // in seed4 and seed5.
        for (int frames : {0, 7}) {
            for (int i = 0; i < frames; ++i) machine->stepFrame();
            // The braces matter: they make a vector holding one byte, the board number, whereas
            // parentheses would make that many zero bytes. The harness takes this byte modulo the
            // number of machines and hands the rest to loadState.
            std::vector<uint8_t> seed{static_cast<uint8_t>(board)};
            const std::vector<uint8_t> state = machine->saveState();
            seed.insert(seed.end(), state.begin(), state.end());
            states.push_back(seed);
        }
    }

    // The three required folders are written in order, and the first failure skips the rest.
    if (!writeAll(argv[1], images) || !writeAll(argv[2], lines) || !writeAll(argv[3], states)) return 1;
    if (argc == 4) return 0;

    // The list is taken by reference to keep its array type; passed by value it would decay to a
    // pointer, and the loop could not find its end. Being generic, the lambda serves both arrays,
    // whose lengths differ.
    const auto texts = [](const auto& list) {
        std::vector<std::vector<uint8_t>> out;
        for (const char* s : list) out.emplace_back(s, s + std::string(s).size());
        return out;
    };
    // Only 6 or 7 arguments get this far, so both folders are present.
    if (!writeAll(argv[4], texts(debugInfos)) || !writeAll(argv[5], texts(conditions))) return 1;
    if (argc == 6) return 0;
    std::vector<std::vector<uint8_t>> sessions;
    // Sessions are already strings with their frames, so they go through bytesOf, which keeps the
    // bytes the Content-Length headers were computed for.
    for (const std::string& s : dapSessions()) sessions.push_back(bytesOf(s));
    return writeAll(argv[6], sessions) ? 0 : 1;
}
