// A versioned command: the default export picks the file of the version asked for.
const versions = ['1.0.0', '2.0.0'];
const major = (v) => Number(v.split('.')[0]);
export default async (version) => ({
  versionedSpecPath: `tool/${[...versions].reverse().find((v) => major(v) <= major(version)) ?? versions[0]}`,
  version,
});
export const getVersionCommand = async () => '2.0.0';
