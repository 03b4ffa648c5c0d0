#include "inspection/code/EntryCode.h"

namespace tarsik {

std::string_view EntryCodeStateText(TEntryCodeState state) {
    switch (state) {
        case TEntryCodeState::Disassembled:
            return "disassembled";
        case TEntryCodeState::NotPe:
            return "not a PE image";
        case TEntryCodeState::NoEntryPoint:
            return "the image has no entry point";
        case TEntryCodeState::OutsideFile:
            return "the entry point lies outside the file";
        case TEntryCodeState::ZeroFilled:
            return "the entry point lies in a zero-filled part of a section";
        case TEntryCodeState::UnknownMachine:
            return "the disassembler does not read this machine's code";
        case TEntryCodeState::Unavailable:
            return "disassembly is not available in this build";
    }
    return "";
}

}  // namespace tarsik
