// The shell's result block and live terminal, as the chat view shows them.
export { ShellCommandBlock } from '../shell/ShellCommandBlock';
export { LiveTerminalView } from '../shell/DeferredTerminalView';
