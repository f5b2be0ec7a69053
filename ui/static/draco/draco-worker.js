// The Draco mesh decoder's worker, served from the application's own assets (the page's script
// policy admits only same-origin scripts, so the worker cannot be made from a blob). It speaks the
// messages of the glTF loader's Draco loader: "init" with the decoder configuration (the wasm bytes
// included), then "decode" tasks answered with "decode" or "error".
/* global DracoDecoderModule */
importScripts('draco_wasm_wrapper.js');

let decoderPending = null;

onmessage = function (e) {
  const message = e.data;
  if (message.type === 'init') {
    const config = message.decoderConfig || {};
    decoderPending = new Promise(function (resolve, reject) {
      config.onModuleLoaded = function (draco) {
        resolve({ draco: draco });
      };
      try {
        DracoDecoderModule(config);
      } catch (err) {
        reject(err);
      }
    });
    return;
  }
  if (message.type !== 'decode') return;
  if (!decoderPending) {
    self.postMessage({ type: 'error', id: message.id, error: 'Draco decoder was not initialised' });
    return;
  }
  decoderPending.then(
    function (module) {
      const draco = module.draco;
      const decoder = new draco.Decoder();
      try {
        const geometry = decode(draco, decoder, new Int8Array(message.buffer), message.taskConfig || {});
        const buffers = geometry.attributes.map(function (a) { return a.array.buffer; });
        if (geometry.index) buffers.push(geometry.index.array.buffer);
        self.postMessage({ type: 'decode', id: message.id, geometry: geometry }, buffers);
      } catch (err) {
        self.postMessage({ type: 'error', id: message.id, error: String((err && err.message) || err) });
      } finally {
        draco.destroy(decoder);
      }
    },
    function (err) {
      self.postMessage({ type: 'error', id: message.id, error: 'Draco decoder failed to start: ' + String((err && err.message) || err) });
    },
  );
};

const TYPES = { Float32Array: Float32Array, Int8Array: Int8Array, Int16Array: Int16Array, Int32Array: Int32Array, Uint8Array: Uint8Array, Uint16Array: Uint16Array, Uint32Array: Uint32Array };

function dataType(draco, T) {
  if (T === Float32Array) return draco.DT_FLOAT32;
  if (T === Int8Array) return draco.DT_INT8;
  if (T === Int16Array) return draco.DT_INT16;
  if (T === Int32Array) return draco.DT_INT32;
  if (T === Uint8Array) return draco.DT_UINT8;
  if (T === Uint16Array) return draco.DT_UINT16;
  return draco.DT_UINT32;
}

function decode(draco, decoder, bytes, task) {
  const kind = decoder.GetEncodedGeometryType(bytes);
  let mesh;
  let status;
  if (kind === draco.TRIANGULAR_MESH) {
    mesh = new draco.Mesh();
    status = decoder.DecodeArrayToMesh(bytes, bytes.byteLength, mesh);
  } else if (kind === draco.POINT_CLOUD) {
    mesh = new draco.PointCloud();
    status = decoder.DecodeArrayToPointCloud(bytes, bytes.byteLength, mesh);
  } else {
    throw new Error('Draco: unexpected geometry type');
  }
  try {
    if (!status.ok() || mesh.ptr === 0) throw new Error('Draco: decoding failed: ' + status.error_msg());
    const out = { index: null, attributes: [] };
    const ids = task.attributeIDs || {};
    const types = task.attributeTypes || {};
    for (const name in ids) {
      const T = TYPES[types[name]] || Float32Array;
      let attribute;
      if (task.useUniqueIDs) attribute = decoder.GetAttributeByUniqueId(mesh, ids[name]);
      else {
        const id = decoder.GetAttributeId(mesh, draco[ids[name]]);
        if (id === -1) continue;
        attribute = decoder.GetAttribute(mesh, id);
      }
      const a = readAttribute(draco, decoder, mesh, name, T, attribute);
      if (name === 'color') a.vertexColorSpace = task.vertexColorSpace;
      out.attributes.push(a);
    }
    if (kind === draco.TRIANGULAR_MESH) {
      const n = mesh.num_faces() * 3;
      const ptr = draco._malloc(n * 4);
      decoder.GetTrianglesUInt32Array(mesh, n * 4, ptr);
      out.index = { array: new Uint32Array(draco.HEAPF32.buffer, ptr, n).slice(), itemSize: 1 };
      draco._free(ptr);
    }
    return out;
  } finally {
    draco.destroy(mesh);
  }
}

// Attributes whose items are not a multiple of 4 bytes are padded to 4-byte strides (glTF alignment).
function readAttribute(draco, decoder, mesh, name, T, attribute) {
  const count = mesh.num_points();
  const itemSize = attribute.num_components();
  const srcStrideBytes = itemSize * T.BYTES_PER_ELEMENT;
  const dstStrideBytes = Math.ceil(srcStrideBytes / 4) * 4;
  const dstStride = dstStrideBytes / T.BYTES_PER_ELEMENT;
  const srcBytes = count * srcStrideBytes;
  const ptr = draco._malloc(srcBytes);
  decoder.GetAttributeDataArrayForAllPoints(mesh, attribute, dataType(draco, T), srcBytes, ptr);
  const src = new T(draco.HEAPF32.buffer, ptr, srcBytes / T.BYTES_PER_ELEMENT);
  let dst;
  if (srcStrideBytes === dstStrideBytes) dst = src.slice();
  else {
    dst = new T((count * dstStrideBytes) / T.BYTES_PER_ELEMENT);
    for (let i = 0, o = 0; i < count; i++, o += dstStride) for (let j = 0; j < itemSize; j++) dst[o + j] = src[i * itemSize + j];
  }
  draco._free(ptr);
  return { name: name, count: count, itemSize: itemSize, array: dst, stride: dstStride };
}
