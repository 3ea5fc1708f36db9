// The input is what a debugging client sends to quilmox --dap: bytes that
// are read as framed messages and handled as requests by the adapter over a
// session running a small cartridge. Whatever arrives, the adapter answers
// or skips it; it never crashes, hangs or grows without bound. A launch is
// done first, so the requests after it reach the machine.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "dap/Adapter.h"
#include "dap/Transport.h"

namespace {

constexpr size_t maxFramesRun = 64;

std::string request(const std::string& command, const std::string& arguments) {
    return dap::framed(R"({"seq":1,"type":"request","command":")" + command + R"(","arguments":)" + arguments + "}");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::Scratch folder;
    folder.put("nrom.nes", fuzz::image({0, 2, 1, 0x01}));
    // Its debug information, so that source lines, names and scopes are
    // reached: a file of two routines over the start of PRG ROM.
    const std::string debugInfo =
        "version\tmajor=2,minor=0\n"
        "info\tcsym=0,file=1,lib=0,line=3,mod=1,scope=2,seg=2,span=3,sym=3,type=0\n"
        "file\tid=0,name=\"main.s\",size=100,mtime=0x1,mod=0\n"
        "line\tid=0,file=0,line=3,span=0\nline\tid=1,file=0,line=4,span=1\nline\tid=2,file=0,line=9,span=2\n"
        "mod\tid=0,name=\"main.o\",file=0\n"
        "seg\tid=0,name=\"CODE\",start=0x8000,size=0x100,addrsize=absolute,type=ro,oname=\"nrom.nes\",ooffs=16\n"
        "seg\tid=1,name=\"ZEROPAGE\",start=0x0000,size=0x10,addrsize=zeropage,type=rw\n"
        "span\tid=0,seg=0,start=0,size=3\nspan\tid=1,seg=0,start=3,size=2\nspan\tid=2,seg=0,start=0x10,size=4\n"
        "scope\tid=0,name=\"\",mod=0,size=0x100,span=0\n"
        "scope\tid=1,name=\"move\",mod=0,type=scope,size=4,parent=0,sym=1,span=2\n"
        "sym\tid=0,name=\"reset\",addrsize=absolute,scope=0,def=0,val=0x8000,seg=0,type=lab\n"
        "sym\tid=1,name=\"move\",addrsize=absolute,size=4,scope=0,def=2,val=0x8010,seg=0,type=lab\n"
        "sym\tid=2,name=\"ship_x\",addrsize=zeropage,size=1,scope=0,def=1,val=0x0,seg=1,type=lab\n";
    folder.put("nrom.dbg", std::vector<uint8_t>(debugInfo.begin(), debugInfo.end()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto session = std::make_unique<Session>();
    size_t answered = 0;
    dap::Adapter adapter(*session, [&answered](const std::string& bytes) { answered += bytes.size(); });
    adapter.launch = [&](const std::string&, const std::string&) -> std::optional<std::string> {
        session->connectCart(new Cart("nrom.nes"));
        session->setController1(Standard);
        session->start();
        session->program.findDebugInfo();
        if (!session->program.debugInfo) std::abort();  // the harness's own file is wrong
        return std::nullopt;
    };
    bool quit = false;
    adapter.quit = [&quit] { quit = true; };
    const std::string start = request("initialize", "{}") + request("launch", R"({"program":"nrom.nes"})");
    adapter.receive(start.data(), start.size());
    if (!adapter.launched()) std::abort();  // the scratch folder is broken, not the adapter

    // The input in pieces, with a frame of the game between them, as it
    // would arrive while the game runs.
    size_t frames = 0;
    for (size_t at = 0; at < size && !quit; at += 61) {
        const size_t piece = std::min<size_t>(61, size - at);
        adapter.receive(reinterpret_cast<const char*>(data) + at, piece);
        if (frames++ < maxFramesRun) session->runPass();
        adapter.afterPass();
    }
    return 0;
}
