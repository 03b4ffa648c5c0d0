/* An EFI application: its entry point is gnu-efi's _start, which relocates the image and
   calls efi_main. */
#include <efi.h>
#include <efilib.h>

EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *systemTable) {
    InitializeLib(image, systemTable);
    Print(L"hello\n");
    return EFI_SUCCESS;
}
