export * from './code-editor.logic';
export { default as CodeEditor, type CodeEditorHandle, type CodeEditorHistory } from './CodeEditor.svelte';
