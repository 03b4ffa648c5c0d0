--  An Ada console program: the binder's main runs after the MinGW-w64 run-time's start-up.
with Ada.Text_IO;
procedure Hello is
begin
   Ada.Text_IO.Put_Line ("hello");
end Hello;
