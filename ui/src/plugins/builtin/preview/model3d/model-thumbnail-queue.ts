// Model tiles start two at a time, 50 ms apart.
type Start = () => void;
const waiting: Start[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
function pump(): void {
  timer = null;
  for (const s of waiting.splice(0, 2)) s();
  if (waiting.length) timer = setTimeout(pump, 50);
}
export function queueModelThumbnail(start: Start): () => void {
  waiting.push(start);
  if (!timer) timer = setTimeout(pump, 0);
  return () => {
    const i = waiting.indexOf(start);
    if (i >= 0) waiting.splice(i, 1);
  };
}
